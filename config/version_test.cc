// header_version on the headers the product writes and on odd texts.
#include "version.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

namespace {

// The name becomes part of the test's name, so it may hold only letters, digits and underscores,
// and no two cases may share one.
struct VersionCase {
    const char *name;
    const char *text;
    int version;
};

// GoogleTest finds this through the argument's type; without it a failing case would be shown as
// the struct's raw bytes.
void PrintTo(const VersionCase &c, std::ostream *out)
{
    *out << '"' << c.text << "\" -> " << c.version;
}

class HeaderVersion : public testing::TestWithParam<VersionCase> {};

// The scan starts at the last v and moves left one character after each failure. In "v2.5 v" the
// last v has no number after it; the scan then reaches the 2, and 2.5 gives 2 * 1000 + 5 = 2005.
TEST_P(HeaderVersion, FindsTheLastNumberThatFits)
{
    EXPECT_EQ(header_version(GetParam().text), GetParam().version) << GetParam().text;
}

// In the 40.2 case the 1 of 3.1 is tried before the 3 and fails, since the next dot after it is
// that of "Inc.", with no digit behind it.
INSTANTIATE_TEST_SUITE_P(
    Headers, HeaderVersion,
    testing::Values(
        VersionCase{"config_v1_0", "Configuration Description -- Kelvane 3.1 -- Brennick, Inc. -- v1.0", 1000},
        VersionCase{"config_v0_9", "Configuration Description -- Kelvane 3.1 -- Brennick, Inc. -- v0.9", 9},
        VersionCase{"config_v2_3", "Configuration Description -- Kelvane 3.1 -- Brennick, Inc. -- v2.3", 2003},
        VersionCase{"assembly_v1_5", "CSG Assembly File -- Kelvane 3.1 -- Brennick, Inc. -- v1.5", 1005},
        VersionCase{"capital_V1_10", "Configuration Description -- Kelvane 3.1 -- Brennick, Inc. -- V1.10", 1010},
        // 40 is over 31: the scan goes on leftwards and finds the product's 3.1.
        VersionCase{"major_over_31_finds_the_product", "Configuration Description -- Kelvane 3.1 -- Brennick, Inc. -- v40.2", 3001},
        VersionCase{"no_mark", "no version mark here", 0},
        VersionCase{"bare_number", "1.5", 1005},
        VersionCase{"number_then_words", "1.5 and then words", 1005},
        VersionCase{"empty", "", 0},
        VersionCase{"lone_v", "v", 0},
        VersionCase{"no_minor_digits", "v1.", 0},
        VersionCase{"minor_over_999", "v1.1000", 0},
        VersionCase{"largest", "v31.999", 31999},
        VersionCase{"major_32", "v32.0", 0},
        VersionCase{"overlong_major", "v99999999999999999999.1", 0},
        VersionCase{"overlong_minor", "v1.99999999999999999999", 0},
        VersionCase{"major_of_leading_digits", "v1x.5", 1005}, // the major part is its leading digits
        VersionCase{"trailing_v", "v2.5 v", 2005}),
    [](const testing::TestParamInfo<VersionCase> &info) { return std::string(info.param.name); });

TEST(HeaderVersion, TheFilledTemplatesGiveTheirOwnVersion)
{
    // Must hold the whole filled line: the format's version stands at the end, and a cut line
    // would lose it.
    char line[128];
    std::snprintf(line, sizeof line, config_header, product_version);
    EXPECT_EQ(header_version(line), 1000);
    std::snprintf(line, sizeof line, assembly_header, product_version);
    EXPECT_EQ(header_version(line), 1005);
    std::snprintf(line, sizeof line, material_header, product_version);
    EXPECT_EQ(header_version(line), 1000);
}

} // namespace
