// Paths compared by components: separators and "." components do not count, names do.
#include "common/path_compare.h"

#include <gtest/gtest.h>

namespace kestil {
namespace {

TEST(SamePathComponents, ComparesByComponents) {
    EXPECT_TRUE(same_path_components("/a/b/c", "/a//b/c/"));
    EXPECT_TRUE(same_path_components("/a/./b", "/a/b"));
    EXPECT_FALSE(same_path_components("/a/b", "a/b"));
    EXPECT_FALSE(same_path_components("/a/B", "/a/b"));
    EXPECT_FALSE(same_path_components("/a\\b", "/a/b"));
}

TEST(PathCompareKey, EqualExactlyForTheSameComponents) {
    struct Case {
        const char* path;
        const char* key;
    } cases[] = {
        {"/v/trip/clip.mp4", "/v/trip/clip.mp4"},
        {"//v//trip/./clip.mp4/", "/v/trip/clip.mp4"},
        {"/./v", "/v"},  // a "." after the root names nothing
        {"./v/./w", "./v/w"},
        {"v/w", "v/w"},
        {"/", "/"},
        {"", ""},
        {"/v/../w", "/v/../w"},  // ".." is a name: following it could cross a link
    };
    for (const auto& c : cases) EXPECT_EQ(path_compare_key(c.path), c.key) << c.path;
    EXPECT_TRUE(same_path_components("/./v", "/v"));
    EXPECT_FALSE(same_path_components("./v", "v"));
}

TEST(PathComponents, KeepsOnlyTheLeadingDotOfARelativePath) {
    EXPECT_EQ(path_components("./a//./b/"), (std::vector<std::string_view>{".", "a", "b"}));
    EXPECT_EQ(path_components("/./a"), (std::vector<std::string_view>{"a"}));
    EXPECT_TRUE(path_components("///").empty());
}

}  // namespace
}  // namespace kestil
