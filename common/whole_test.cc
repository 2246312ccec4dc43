#include "whole.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

// floor_whole is floor wherever its callers use it: at the edges that the
// conversion's rounding toward zero gets wrong, and across every 4099th
// float in the range.
TEST(FloorWhole, EqualsFloor)
{
    const double cases[] = {0.0, -0.0, 0.5, -0.5, 1.0, -1.0, 0.9999999999999999, -0.9999999999999999,
                            -1e-300, 2.5, -2.5, 32767.5, -32768.5, -32769.0, 2147483647.5,
                            -2147483648.5, 4503599627370495.5, -4503599627370495.5,
                            9007199254740993.0, -9223372036854775808.0, 9223372036854774784.0};
    for (double v : cases)
        EXPECT_EQ(floor_whole(v), static_cast<long long>(std::floor(v))) << v;
    int checked = 0;
    for (std::uint64_t bits = 0; bits <= UINT32_MAX; bits += 4099) {
        std::uint32_t b = static_cast<std::uint32_t>(bits);
        float f;
        std::memcpy(&f, &b, sizeof f);
        double v = static_cast<double>(f) + 0.5;
        if (!(std::fabs(v) < 9.2e18))
            continue;
        ASSERT_EQ(floor_whole(v), static_cast<long long>(std::floor(v))) << v;
        ++checked;
    }
    EXPECT_GT(checked, 700000);
}
