// Grey levels of colours, rounded at each step as the x87 80-bit extended
// format rounds: in long double where that is the format (x86), in
// software on every other CPU, which must give the same levels.
#pragma once

#include <cstdint>

// The grey level of a colour in thousandths, in 80-bit extended precision:
// 1000, 1000, 1000 gives 254 (in double it would be 255). Values outside
// 0..1000 are not clamped; the result keeps the low 16 bits.
std::int16_t grey_level(std::int32_t red, std::int32_t green, std::int32_t blue);

// The same level worked out in software; grey_level uses it where long
// double is not the x87 format. Built on every CPU so that tests compare
// it with the hardware where there is one.
std::int16_t grey_level_soft(std::int32_t red, std::int32_t green, std::int32_t blue);

// An extended value: (-1)^negative * significand * 2^exponent, the
// significand's top bit set, or all zero for zero. In 16 bytes, which
// travel in registers.
struct SoftExtended {
    std::uint64_t significand = 0;
    int exponent = 0;
    bool negative = false;
};

// The level before it is cut to an integer: grey_level_soft in full, and
// the long double form (an x87 value only where long double is one).
SoftExtended grey_value_soft(std::int32_t red, std::int32_t green, std::int32_t blue);
long double grey_value_long_double(std::int32_t red, std::int32_t green, std::int32_t blue);
