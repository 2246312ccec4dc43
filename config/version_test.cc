#include "version.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

struct VersionCase {
    const char *text;
    int version;
};

class HeaderVersion : public testing::TestWithParam<VersionCase> {};

TEST_P(HeaderVersion, FindsTheLastNumberThatFits)
{
    EXPECT_EQ(header_version(GetParam().text), GetParam().version) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Headers, HeaderVersion,
    testing::Values(
        VersionCase{"Configuration Description -- Kelvane 3.1 -- Brennick, Inc. -- v1.0", 1000},
        VersionCase{"Configuration Description -- Kelvane 3.1 -- Brennick, Inc. -- v0.9", 9},
        VersionCase{"Configuration Description -- Kelvane 3.1 -- Brennick, Inc. -- v2.3", 2003},
        VersionCase{"CSG Assembly File -- Kelvane 3.1 -- Brennick, Inc. -- v1.5", 1005},
        VersionCase{"Configuration Description -- Kelvane 3.1 -- Brennick, Inc. -- V1.10", 1010},
        // 40 is over 31: the scan goes on leftwards and finds the product's 3.1.
        VersionCase{"Configuration Description -- Kelvane 3.1 -- Brennick, Inc. -- v40.2", 3001},
        VersionCase{"no version mark here", 0},
        VersionCase{"1.5", 1005},
        VersionCase{"1.5 and then words", 1005},
        VersionCase{"", 0},
        VersionCase{"v", 0},
        VersionCase{"v1.", 0},
        VersionCase{"v1.1000", 0},
        VersionCase{"v31.999", 31999},
        VersionCase{"v32.0", 0},
        VersionCase{"v99999999999999999999.1", 0},
        VersionCase{"v1.99999999999999999999", 0},
        VersionCase{"v1x.5", 1005}, // the major part is its leading digits
        VersionCase{"v2.5 v", 2005}),
    [](const testing::TestParamInfo<VersionCase> &info) { return "case" + std::to_string(info.index); });

TEST(HeaderVersion, TheFilledTemplatesGiveTheirOwnVersion)
{
    char line[128];
    std::snprintf(line, sizeof line, config_header, product_version);
    EXPECT_EQ(header_version(line), 1000);
    std::snprintf(line, sizeof line, assembly_header, product_version);
    EXPECT_EQ(header_version(line), 1005);
    std::snprintf(line, sizeof line, material_header, product_version);
    EXPECT_EQ(header_version(line), 1000);
}

} // namespace
