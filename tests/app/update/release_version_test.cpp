// Release versions: what parses, and the order the updater compares them in.
#include <gtest/gtest.h>

#include "app/update/release_version.h"

namespace kestil::app::update {
namespace {

TEST(ReleaseVersion, ParsesStrictSemanticVersions) {
    for (const char* good : {"1.1.3", "0.0.0", "1.2.3-rc.1", "1.2.3-0.a-b", "1.2.3+build.007", "10.20.30-x.7+meta"})
        EXPECT_TRUE(parse_semver(good).has_value()) << good;
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b",
                            "1.2.3+", "1.2.3+a_b", "v1.2.3", " 1.2.3", "1.2.x", "18446744073709551616.0.0"})
        EXPECT_FALSE(parse_semver(bad).has_value()) << bad;
    EXPECT_EQ(parse_release_version("v1.2.0")->text(), "1.2.0");
    EXPECT_EQ(parse_release_version("vv1.2.0-rc.1+b2")->text(), "1.2.0-rc.1+b2");
}

TEST(ReleaseVersion, OrdersByPrecedenceThenBuildMetadata) {
    // Each row: a, b, expected sign of compare(a, b).
    const std::vector<std::tuple<const char*, const char*, int>> cases = {
        {"1.1.4", "1.1.3", 1},          {"1.1.3", "1.1.3", 0},         {"1.1.4-beta.1", "1.1.3", 1},
        {"1.1.3-rc.1", "1.1.3", -1},    {"2.0.0", "1.99.99", 1},       {"1.10.0", "1.9.0", 1},
        {"1.0.0-alpha", "1.0.0-alpha.1", -1}, {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
        {"1.0.0-beta.2", "1.0.0-beta.11", -1}, {"1.0.0-rc.1", "1.0.0", -1},
        {"1.1.3+b1", "1.1.3", 1},       {"1.1.3+b1", "1.1.3+b2", -1},  {"1.1.3+2", "1.1.3+10", -1},
        {"1.1.3+1", "1.1.3+a", -1},     {"1.1.3+a", "1.1.3+a.1", -1},
    };
    for (const auto& [a, b, sign] : cases) {
        const int c = compare_versions(*parse_semver(a), *parse_semver(b));
        EXPECT_EQ((c > 0) - (c < 0), sign) << a << " vs " << b;
        const int r = compare_versions(*parse_semver(b), *parse_semver(a));
        EXPECT_EQ((r > 0) - (r < 0), -sign) << b << " vs " << a;
    }
}

}  // namespace
}  // namespace kestil::app::update
