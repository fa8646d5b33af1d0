// The governing root, canonical paths and collapsing nested sets.
#include <unistd.h>

#include <gtest/gtest.h>

#include "indexer/roots/root_paths.h"
#include "tests/support/temp_dir.h"

namespace kestil::roots {
namespace {

TEST(RootPaths, DeepestRootGovernsAndLaterWinsATie) {
    const std::vector<RootSetting> roots = {
        {"/d/photos", RootPolicy::Always},
        {"/d/photos/private", RootPolicy::Excluded},
        {"/d/photos/private/shared", RootPolicy::Once},
        {"/e/x", RootPolicy::Once},
        {"/e/x/", RootPolicy::Excluded},  // same folder, longer key: deeper
    };
    struct Case {
        const char* path;
        std::uint8_t code;
    };
    const Case cases[] = {
        {"/d/photos/private/x", 2},        {"/d/photos/public", 1}, {"/d/photos", 1},
        {"/d/photos/private/shared/y", 0}, {"/d/photosx", kNoRoot}, {"/f/x", kNoRoot},
        {"/e/x/y", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(policy_for_path(roots, c.path), c.code) << c.path;

    const std::vector<RootSetting> tie = {{"/t", RootPolicy::Once}, {"/t", RootPolicy::Always}};
    EXPECT_EQ(policy_for_path(tie, "/t/z"), policy_code(RootPolicy::Always));
    EXPECT_EQ(policy_for_path({}, "/t"), kNoRoot);
}

TEST(RootPaths, PolicyColumnEncoding) {
    EXPECT_EQ(policy_column_value(RootPolicy::Once), 1);
    EXPECT_EQ(policy_column_value(RootPolicy::Always), 2);
    EXPECT_EQ(policy_column_value(RootPolicy::Excluded), 0);
    const std::pair<std::int64_t, RootPolicy> read[] = {
        {0, RootPolicy::Excluded}, {1, RootPolicy::Once}, {2, RootPolicy::Always}, {7, RootPolicy::Always},
        {-1, RootPolicy::Always}};
    for (auto [value, policy] : read) EXPECT_EQ(policy_from_column(value), policy) << value;
}

TEST(RootPaths, CanonicalPathIsAbsoluteAndLexicallyFolded) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"/photos/", "/photos"},         {"/photos/2020/..", "/photos"}, {"//a///b/./c/", "/a/b/c"},
        {"/", "/"},                      {"/..", "/"},                   {"/a/../../b", "/b"},
        {"/Photos", "/Photos"},          {"/a\\b", "/a\\b"},
    };
    for (const auto& c : cases) {
        auto r = canonical_path(c.in);
        ASSERT_TRUE(r.ok()) << c.in;
        EXPECT_EQ(*r, c.out) << c.in;
    }

    testing::TempDir dir;
    char saved[4096];
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    auto relative = canonical_path("sub/../pics/");
    auto dot = canonical_path(".");
    ASSERT_EQ(::chdir(saved), 0);
    EXPECT_EQ(*relative, dir.path() + "/pics");
    EXPECT_EQ(*dot, dir.path());
}

TEST(RootPaths, CanonicalPathRefusesWhatCannotBeStored) {
    struct Case {
        std::string in;
        const char* error;
    };
    const Case cases[] = {
        {"", "cannot make an empty path absolute"},
        {std::string("/a\0b", 4), "path contains a NUL character"},
        {"/caf\xe9", "path is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        auto r = canonical_path(c.in);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST(RootPaths, SortIsByteOrderAndStable) {
    std::vector<RootSetting> roots = {{"/b", RootPolicy::Once},      {"/a/x", RootPolicy::Once},
                                      {"/B", RootPolicy::Once},      {"/a", RootPolicy::Always},
                                      {"/a", RootPolicy::Excluded},  {"/\xc3\xa9", RootPolicy::Once}};
    sort_roots(roots);
    const std::vector<RootSetting> want = {{"/B", RootPolicy::Once},     {"/a", RootPolicy::Always},
                                           {"/a", RootPolicy::Excluded}, {"/a/x", RootPolicy::Once},
                                           {"/b", RootPolicy::Once},     {"/\xc3\xa9", RootPolicy::Once}};
    EXPECT_EQ(roots, want);
}

TEST(RootPaths, CollapseKeepsTopmostDirectoriesInComponentOrder) {
    PathSet set = {"/d/px", "/d/p/x", "/d/p", "/d/p-x", "/d/p/x/y", "/e"};
    EXPECT_EQ(collapse_nested_paths(std::move(set)), (std::vector<std::string>{"/d/p", "/d/p-x", "/d/px", "/e"}));
    EXPECT_EQ(collapse_nested_paths(PathSet{"/a/b", "/"}), (std::vector<std::string>{"/"}));
    EXPECT_TRUE(collapse_nested_paths(PathSet{}).empty());
}

}  // namespace
}  // namespace kestil::roots
