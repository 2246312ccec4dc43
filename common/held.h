// Floating-point values held to their own type where the CPU works wider.
#pragma once

#include <cfloat>

// The x87 keeps float and double results at 80 bits until they are stored,
// and GCC's C++ before version 13 keeps them so across casts and
// assignments too; a value used again at 80 bits may round otherwise than
// the same steps do in float or double. A store through a volatile rounds
// it to the type. Where arithmetic is done in the type itself, the value as
// it is.
template <typename T>
inline T held(T v)
{
    if constexpr (FLT_EVAL_METHOD == 0) {
        return v;
    } else {
        volatile T kept = v;
        return kept;
    }
}
