// Grey levels in the x87's 80-bit rounding: long double where it is that
// format, else a software form that rounds each step the same.
#include "grey.h"

#include <bit>
#include <limits>
#include <utility>

namespace {

constexpr bool long_double_is_x87 = std::numeric_limits<long double>::digits == 64;

// 128 bits as two halves: 32-bit ARM has no 128-bit integer type.
struct Wide {
    std::uint64_t high = 0, low = 0;
};

Wide multiply(std::uint64_t a, std::uint64_t b)
{
    const std::uint64_t mask = 0xFFFFFFFF;
    std::uint64_t a0 = a & mask, a1 = a >> 32, b0 = b & mask, b1 = b >> 32;
    std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    // Below 3 * 2^32: no carry is lost.
    std::uint64_t middle = (p00 >> 32) + (p01 & mask) + (p10 & mask);
    return {p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32), (middle << 32) | (p00 & mask)};
}

Wide add(Wide a, Wide b)
{
    std::uint64_t low = a.low + b.low;
    return {a.high + b.high + (low < a.low ? 1 : 0), low};
}

// w shifted right by n >= 0, any bit shifted out kept as bit 0 (sticky),
// so that the rounding of a sum sees whether anything lay below.
Wide shift_right_sticky(Wide w, int n)
{
    // Past 127 every bit of w is shifted out, as it is at 127: the top
    // bit of what is shifted here is below bit 127.
    n = n < 127 ? n : 127;
    Wide r;
    bool lost;
    // Shifts by 64 - n are taken in two steps, as n may be 0.
    if (n < 64) {
        r = {w.high >> n, (w.low >> n) | (w.high << (63 - n) << 1)};
        lost = (w.low << (63 - n) << 1) != 0;
    } else {
        n -= 64;
        r = {0, w.high >> n};
        lost = w.low != 0 || (w.high << (63 - n) << 1) != 0;
    }
    r.low |= lost ? 1 : 0;
    return r;
}

// w * 2^exponent, w nonzero, to 64 bits: to nearest, ties to even.
SoftExtended round_to_extended(bool negative, Wide w, int exponent)
{
    if (w.high == 0) {
        w = {w.low, 0};
        exponent -= 64;
    }
    int zeros = std::countl_zero(w.high);
    std::uint64_t significand = (w.high << zeros) | (w.low >> (63 - zeros) >> 1);
    std::uint64_t rest = w.low << zeros;
    exponent += 64 - zeros;
    constexpr std::uint64_t half = std::uint64_t{1} << 63;
    // Without a branch: rounding up is a coin toss for many values.
    significand += static_cast<std::uint64_t>(rest > half) |
                   (static_cast<std::uint64_t>(rest == half) & significand & 1);
    if (significand == 0) {
        significand = half;
        ++exponent;
    }
    return {significand, exponent, negative};
}

SoftExtended from_int(std::int32_t v)
{
    if (v == 0)
        return {};
    std::uint64_t magnitude =
        v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    return round_to_extended(v < 0, {0, magnitude}, 0); // exact
}

// A positive double as significand and exponent.
struct Constant {
    std::uint64_t significand;
    int exponent;
};

constexpr Constant constant(double d)
{
    static_assert(std::numeric_limits<double>::is_iec559);
    std::uint64_t bits = std::bit_cast<std::uint64_t>(d);
    std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    int biased = static_cast<int>(bits >> 52);
    return {fraction | (std::uint64_t{1} << 52), biased - 1075};
}

SoftExtended times(SoftExtended a, Constant c)
{
    if (a.significand == 0)
        return a;
    return round_to_extended(a.negative, multiply(a.significand, c.significand),
                             a.exponent + c.exponent);
}

bool smaller(const SoftExtended &a, const SoftExtended &b)
{
    return a.exponent < b.exponent || (a.exponent == b.exponent && a.significand < b.significand);
}

SoftExtended plus(SoftExtended a, SoftExtended b)
{
    if (b.significand == 0)
        return a;
    if (a.significand == 0)
        return b;
    if (smaller(a, b))
        std::swap(a, b);
    // Both at bit 126 with a bit of room for a carry. With the exponents
    // two or more apart the result keeps bit 125, so the sticky bit lies
    // far below the rounding bit; closer, nothing is shifted out.
    Wide wa{a.significand >> 1, a.significand << 63};
    Wide wb =
        shift_right_sticky({b.significand >> 1, b.significand << 63}, a.exponent - b.exponent);
    // Unlike signs add b's two's complement, without a branch that
    // random colours would often mispredict.
    std::uint64_t flip = a.negative == b.negative ? 0 : ~std::uint64_t{0};
    Wide sum = add(add(wa, {wb.high ^ flip, wb.low ^ flip}), {0, flip & 1});
    if (sum.high == 0 && sum.low == 0)
        return {};
    return round_to_extended(a.negative, sum, a.exponent - 63);
}

// Toward zero. |grey| < 2^30 for any int32 components, so the exponent
// is below -33.
std::int32_t truncate(SoftExtended x)
{
    int shift = -x.exponent;
    std::uint64_t whole = shift >= 64 ? 0 : x.significand >> shift;
    auto magnitude = static_cast<std::int32_t>(whole);
    return x.negative ? -magnitude : magnitude;
}

// The weights and the scale as double values. Written as the doubles
// themselves, which any wider format holds exactly: where double
// arithmetic runs in the x87's registers, a decimal literal may be taken
// at 80 bits (0.3L and not 0.3), which moves some levels by one.
constexpr double red_weight = 0x1.3333333333333p-2, green_weight = 0x1.2e147ae147ae1p-1,
                 blue_weight = 0x1.c28f5c28f5c29p-4, grey_scale = 0x1.051eb851eb852p-2;
static_assert(red_weight == static_cast<double>(0.3) && green_weight == static_cast<double>(0.59) &&
              blue_weight == static_cast<double>(0.11) && grey_scale == static_cast<double>(0.255));

} // namespace

SoftExtended grey_value_soft(std::int32_t red, std::int32_t green, std::int32_t blue)
{
    constexpr Constant r = constant(red_weight), g = constant(green_weight),
                       b = constant(blue_weight), scale = constant(grey_scale);
    SoftExtended grey = times(from_int(red), r);
    grey = plus(grey, times(from_int(green), g));
    grey = plus(grey, times(from_int(blue), b));
    return times(grey, scale);
}

long double grey_value_long_double(std::int32_t red, std::int32_t green, std::int32_t blue)
{
    // Each step rounds to extended precision, in this order.
    long double grey = static_cast<long double>(red) * red_weight;
    grey += static_cast<long double>(green) * green_weight;
    grey += static_cast<long double>(blue) * blue_weight;
    grey *= grey_scale;
    return grey;
}

std::int16_t grey_level_soft(std::int32_t red, std::int32_t green, std::int32_t blue)
{
    return static_cast<std::int16_t>(truncate(grey_value_soft(red, green, blue)));
}

std::int16_t grey_level(std::int32_t red, std::int32_t green, std::int32_t blue)
{
    if constexpr (long_double_is_x87) {
        // |grey| stays below 2^30 for any int32 components.
        return static_cast<std::int16_t>(
            static_cast<std::int32_t>(grey_value_long_double(red, green, blue)));
    } else {
        return grey_level_soft(red, green, blue);
    }
}
