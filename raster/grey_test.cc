// The software grey level against the x87: a table of x87 results that
// every CPU checks, and where long double is the x87 format the two forms
// side by side over edges, near-integer levels and random colours.
#include "grey.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <random>
#include <vector>

namespace {

// Worked out once by the long double form on x86-64: the value before
// truncation and the level.
struct X87Case {
    std::int32_t red, green, blue;
    std::int16_t level;
    SoftExtended value;
};

const X87Case x87_cases[] = {
    // Full intensity and its parts: 254 and 50 would be 255 and 51 in
    // double. Outside 0..1000 the level is not clamped and keeps 16 bits.
    {1000, 1000, 1000, 254, {0xfefffffffffffe43, -56, false}},
    {200, 200, 200, 50, {0xcbfffffffffffe9c, -58, false}},
    {500, 500, 500, 127, {0xfefffffffffffe43, -57, false}},
    {1000, 0, 0, 76, {0x98ffffffffffff28, -57, false}},
    {0, 1000, 0, 150, {0x96733333333331b5, -56, false}},
    {0, 0, 1000, 28, {0xe0666666666667d2, -59, false}},
    {0, 0, 0, 0, {0x0000000000000000, 0, false}},
    // Toward zero, not down.
    {-1000, -1000, -1000, -254, {0xfefffffffffffe43, -56, true}},
    {2000, 2000, 2000, 509, {0xfefffffffffffe43, -55, false}},
    {2147483647, 2147483647, 2147483647, -10487, {0x828f5c27f0a3d627, -34, false}},
    // The ends of int32, small values and powers of two with their
    // neighbours.
    {-2147483648, -2147483648, -2147483648, 10486, {0x828f5c28f5c28e78, -34, true}},
    {2147483647, -2147483648, 2147483647, -3355, {0xbc01a371872afced, -37, true}},
    {-2147483648, 2147483647, -2147483648, 3355, {0xbc01a3695e353a60, -37, false}},
    {-2147483648, 0, 0, 16253, {0x9cac083126e977f8, -36, true}},
    {0, -2147483648, 0, 3566, {0x9a0f9096bb98c65b, -35, true}},
    {0, 0, -2147483648, -9332, {0xe5c91d14e3bcd4ce, -38, true}},
    {-2147483647, 2147483647, 0, 12687, {0x977318fb2161e2c6, -36, false}},
    {1, 1, 1, 0, {0x828f5c28f5c28e78, -65, false}},
    {-1, 0, 1, 0, {0xc67381d7dbf48588, -68, true}},
    {1073741824, 1073741824, 1073741824, -5243, {0x828f5c28f5c28e78, -35, false}},
    {1073741823, -1073741824, 1073741825, -1677, {0xbc01a371487fc673, -38, true}},
    {65536, 256, 16777216, 16900, {0xe8409db22d0e5774, -45, false}},
    {-2, 4, -8, 0, {0xe5c91d14e3bccca5, -66, false}},
    {16777217, 16777215, -16777216, -5348, {0xcbac70c0f9096995, -42, false}},
    // Products that cancel to a few bits, then a third far larger.
    {59, -30, 0, 0, {0xa333333333333400, -117, false}},
    {59, -30, 2147483647, 9332, {0xe5c91d13182a9aa5, -38, false}},
    {11, 0, -30, 0, {0xa333333333333400, -118, true}},
    {0, 11, -59, 0, {0xdc51eb851eb85300, -117, true}},
    {1180000, -600000, 7, 0, {0xc90ff9724d7c6d68, -66, false}},
    {30, -59, 1, -6, {0xd1b645a1cac080a7, -61, true}},
    // Within an ulp of 51: double, or rounding toward zero, truncates
    // these to another level.
    {152, 76, 996, 50, {0xcbffffffffffffff, -58, false}},
    {159, 73, 993, 51, {0xcc00000000000000, -58, false}},
    {166, 70, 990, 51, {0xcc00000000000001, -58, false}},
    {-152, -76, -996, -50, {0xcbffffffffffffff, -58, true}},
    {-159, -73, -993, -51, {0xcc00000000000000, -58, true}},
    // Within an ulp of an integer, where rounding ties away from zero
    // gives another level.
    {1, 528, 4438, 203, {0xcbffffffffffffff, -56, false}},
    {4, 395, 3325, 152, {0x98ffffffffffffff, -56, false}},
    {14, 259, 2209, 101, {0xcbffffffffffffff, -57, false}},
    {-1907144942, 423796078, -939269122, -20886, {0xceea32dfffffffff, -37, true}},
    {494650277, -57839091, 682874369, -6552, {0xb8399a3fffffffff, -38, false}},
    {-1257629364, 272267300, -693049980, 24958, {0x8e73d05fffffffff, -37, true}},
    // Exactly integers, or nearly, where rounding toward zero, or working
    // out the sum in full before one rounding, gives another level.
    {4, 925, 7755, 357, {0xb280000000000000, -55, false}},
    {18, 654, 5534, 255, {0xff00000000000000, -56, false}},
    {1408722465, -402470097, -46161657, -19928, {0xaf2c8a0000000000, -38, false}},
    {-1688554535, 244289956, -1990039214, 834, {0x8d5fcbe000000001, -36, true}},
    {-2042843438, 559021391, -150083539, 32378, {0x91b030c000000000, -37, true}},
    // Just off an integer where double truncates to another level.
    {1432677086, -415542932, -100890872, 14573, {0xa8ce3b7fffffffff, -38, false}},
    {1458377733, -197204868, 1791823202, -29048, {0xfc11d11fffffffff, -37, false}},
    {-1938346961, 418151241, -1116810399, 20396, {0xde960a8000000001, -37, true}},
    // Ties in a product, rounded to even.
    {3, 524, 4454, 204, {0xcc00000000000001, -56, false}},
    {4, 787, 6677, 306, {0x9900000000000000, -55, false}},
};

TEST(GreyLevelSoft, X87Results)
{
    for (const X87Case &c : x87_cases) {
        SoftExtended v = grey_value_soft(c.red, c.green, c.blue);
        EXPECT_EQ(v.significand, c.value.significand) << c.red << " " << c.green << " " << c.blue;
        EXPECT_EQ(v.exponent, c.value.exponent) << c.red << " " << c.green << " " << c.blue;
        EXPECT_EQ(v.negative, c.value.negative) << c.red << " " << c.green << " " << c.blue;
        EXPECT_EQ(grey_level_soft(c.red, c.green, c.blue), c.level)
            << c.red << " " << c.green << " " << c.blue;
        EXPECT_EQ(grey_level(c.red, c.green, c.blue), c.level)
            << c.red << " " << c.green << " " << c.blue;
    }
}

// The software form beside the x87 itself, only where long double is that
// format; elsewhere the table above holds it to the x87's results.
#if __LDBL_MANT_DIG__ == 64

SoftExtended split(long double v)
{
    if (v == 0)
        return {0, 0, std::signbit(v)};
    int exponent;
    long double fraction = std::frexp(std::fabs(v), &exponent);
    // The top bit apart, the significand is a whole number below 2^63:
    // llrint takes it without a change of rounding mode, which a cast
    // costs on the x87 many millions of times.
    auto low_bits = static_cast<std::uint64_t>(std::llrint((fraction - 0.5L) * 0x1p64L));
    return {low_bits | std::uint64_t{1} << 63, exponent - 64, std::signbit(v)};
}

// Compares the two forms, value and level, colour by colour; reports the
// first few colours that differ.
class Comparison {
  public:
    // The long double value.
    long double check(std::int32_t r, std::int32_t g, std::int32_t b)
    {
        long double hard = grey_value_long_double(r, g, b);
        SoftExtended want = split(hard), got = grey_value_soft(r, g, b);
        bool same = got.significand == want.significand && got.exponent == want.exponent &&
                    got.negative == want.negative &&
                    grey_level_soft(r, g, b) == grey_level(r, g, b);
        if (!same && ++failures_ <= 10)
            ADD_FAILURE() << r << " " << g << " " << b << ": " << std::hex << got.significand
                          << std::dec << " * 2^" << got.exponent << ", the x87 " << std::hex
                          << want.significand << std::dec << " * 2^" << want.exponent;
        return hard;
    }

    int failures() const
    {
        return failures_;
    }

  private:
    int failures_ = 0;
};

std::vector<std::int32_t> edge_components()
{
    const std::int32_t int32_max = std::numeric_limits<std::int32_t>::max();
    const std::int32_t int32_min = std::numeric_limits<std::int32_t>::min();
    std::vector<std::int32_t> v = {0, 1, -1, int32_max, int32_min, int32_min + 1};
    for (int k = 1; k <= 30; ++k) {
        std::int32_t p = std::int32_t{1} << k;
        for (std::int32_t x : {p - 1, p, p + 1}) {
            v.push_back(x);
            v.push_back(-x);
        }
    }
    return v;
}

TEST(GreyLevelSoft, SameAsX87AtEdges)
{
    std::vector<std::int32_t> edges = edge_components();
    Comparison x87;
    for (std::int32_t r : edges)
        for (std::int32_t g : edges)
            for (std::int32_t b : edges)
                x87.check(r, g, b);
    EXPECT_EQ(x87.failures(), 0);
}

// 30R + 59G + 11B a multiple of 20000 makes the level in decimal an
// integer (51 times the multiple), so in binary it lands close to one,
// often within an ulp, above or below, where the truncation shows each
// rounding. Every red and green from 0 to 1000 with the blues that make
// such a level, and a million spread over all of int32.
TEST(GreyLevelSoft, SameAsX87NearIntegers)
{
    const std::int64_t m = 20000;
    std::int64_t inverse_of_11 = 1;
    while (11 * inverse_of_11 % m != 1)
        ++inverse_of_11;
    auto blue_for = [&](std::int64_t r, std::int64_t g) {
        std::int64_t rest = ((30 * r + 59 * g) % m + m) % m;
        return (m - rest) * inverse_of_11 % m;
    };
    // Each step of the double form rounded to double, even where double
    // arithmetic runs in the x87's registers: a store does it.
    auto in_double = [](double x) {
        volatile double stored = x;
        return static_cast<double>(stored);
    };
    static const double weight[] = {0.3, 0.59, 0.11, 0.255};
    Comparison x87;
    std::size_t count = 0, near = 0, double_differs = 0;
    // The colours are what they claim: many within an ulp of an integer
    // (a random value of this size would hardly ever be), and double
    // arithmetic often truncates them to another level.
    auto check = [&](std::int32_t r, std::int32_t g, std::int32_t b) {
        long double v = x87.check(r, g, b);
        int exponent;
        std::frexp(v, &exponent);
        near += std::fabs(v - std::nearbyint(v)) <= std::ldexp(1.0L, exponent - 64) ? 1 : 0;
        double d = in_double(in_double(in_double(r * weight[0]) + in_double(g * weight[1])) +
                             in_double(b * weight[2])) *
                   weight[3];
        double_differs += static_cast<std::int32_t>(d) != static_cast<std::int32_t>(v) ? 1 : 0;
        ++count;
    };
    for (std::int32_t r = 0; r <= 1000; ++r)
        for (std::int32_t g = 0; g <= 1000; ++g) {
            auto b = static_cast<std::int32_t>(blue_for(r, g));
            check(r, g, b);
            check(-r, -g, static_cast<std::int32_t>(m) - b);
        }
    std::mt19937_64 random(20000);
    std::uniform_int_distribution<std::int32_t> any(std::numeric_limits<std::int32_t>::min());
    std::uniform_int_distribution<std::int64_t> multiple(-107374, 107373);
    for (int i = 0; i < 1000000; ++i) {
        std::int32_t r = any(random), g = any(random);
        check(r, g, static_cast<std::int32_t>(blue_for(r, g) + m * multiple(random)));
    }
    EXPECT_EQ(x87.failures(), 0);
    EXPECT_GT(near, count / 1000);
    EXPECT_GT(double_differs, count / 10);
}

// Components of every size, each from 0 to 32 bits with either sign, so
// that sums meet every distance between exponents.
std::int32_t random_component(std::mt19937_64 &random)
{
    std::uint64_t x = random();
    int bits = static_cast<int>(x % 33);
    auto magnitude = static_cast<std::uint32_t>((x >> 8) & ((std::uint64_t{1} << bits) - 1));
    auto v = static_cast<std::int32_t>(magnitude);
    return (x >> 63) != 0 && bits < 32 ? -v : v;
}

TEST(GreyLevelSoft, SameAsX87ForRandomColours)
{
    std::mt19937_64 random(80);
    Comparison x87;
    for (int i = 0; i < 10'000'000; ++i) {
        std::int32_t r = random_component(random), g = random_component(random);
        x87.check(r, g, random_component(random));
    }
    EXPECT_EQ(x87.failures(), 0);
}
#endif

} // namespace
