// Whole numbers from doubles by the conversion instruction alone: floor
// and trunc are library calls on CPUs that have no instruction for them
// (32-bit ARM, RISC-V), which would bring libm into every program.
#pragma once

// The greatest whole number not above v, for finite v of magnitude below
// 2^63 (callers check the range first): the conversion rounds toward zero,
// one step too high for a negative v with a fraction.
inline long long floor_whole(double v)
{
    long long t = static_cast<long long>(v);
    return t - (static_cast<double>(t) > v ? 1 : 0);
}
