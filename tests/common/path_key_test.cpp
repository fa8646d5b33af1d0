// Path keys and containment (one trailing "/" dropped, the root "/" kept and containing every
// absolute path), and paths compared by components.
#include "common/path_key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestil {
namespace {

// Covers two ways of comparing paths as text. Path keys drop one trailing "/" and decide equality
// and containment, while the component functions also ignore repeated separators and most "."
// parts. Both stay case-sensitive and treat a backslash as part of a name. The cases are tables of
// literal paths, with no files needed.
TEST(PathKey, KeysEqualUpToOneTrailingSeparator) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // Just one separator is dropped: "/photos//" becomes "/photos/" while "/photos/" becomes
    // "/photos", so those two differ. "//" becomes "/", which equals the root.
    const Case cases[] = {
        {"/photos", "/photos/", true},   {"/photos//", "/photos/", false}, {"/photos//", "/photos", false},
        {"/", "//", true},               {"/", "", false},                {"/Photos", "/photos", false},
        {"/photos", "/photos2", false},  {"/a/b", "/a//b", false},
        {"/p\\x", "/p/x", false},  // a backslash is an ordinary name byte
    };
    for (const auto& c : cases) EXPECT_EQ(path_keys_equal(c.a, c.b), c.equal) << c.a << " vs " << c.b;
}

TEST(PathKey, ContainmentComparesWholeComponentsOfTheKeys) {
    struct Case {
        const char* path;
        const char* root;
        bool within;
    };
    // A shared prefix is not enough: "/photos2" begins with "/photos", but the next byte is not
    // "/". An empty root contains only the empty path, and "/" contains no relative path.
    const Case cases[] = {
        {"/photos", "/photos", true},     {"/photos/x", "/photos/", true}, {"/photos/a/b", "/photos", true},
        {"/photos2", "/photos", false},   {"/photo", "/photos", false},    {"/Photos/x", "/photos", false},
        {"/photos/", "/photos", true},    {"/photos", "/photos/", true},   {"/a/bc", "/a/b", false},
        {"/anything", "/", true},         {"/", "/", true},                {"//", "/", true},
        {"/x", "//", true},               {"relative", "/", false},        {"", "/", false},
        {"/x", "", false},                {"", "", true},                  {"/photos", "/photos//", false},
        {"rel/a", "rel", true},           {"rel", "rel/a", false},
    };
    for (const auto& c : cases) EXPECT_EQ(path_is_within(c.path, c.root), c.within) << c.path << " in " << c.root;
}

TEST(PathKey, PlainFileNames) {
    for (std::string ok : {"a.jpg", "a\\b.jpg", "C:b.jpg", "...", " x"}) EXPECT_TRUE(is_plain_file_name(ok)) << ok;
    // The explicit length 3 keeps the NUL byte in the string. Without it the literal would end at
    // "a", which is an acceptable name.
    for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", std::string("a\0b", 3)})
        EXPECT_FALSE(is_plain_file_name(bad)) << bad;
}

TEST(SamePathComponents, ComparesByComponents) {
    // Looser than path keys, for which "/a/b" and "/a//b" differ.
    EXPECT_TRUE(same_path_components("/a/b/c", "/a//b/c/"));
    EXPECT_TRUE(same_path_components("/a/./b", "/a/b"));
    EXPECT_FALSE(same_path_components("/a/b", "a/b"));
    EXPECT_FALSE(same_path_components("/a/B", "/a/b"));
    EXPECT_FALSE(same_path_components("/a\\b", "/a/b"));
}

// The key is the path rebuilt from its components, so two paths can be matched by comparing
// strings. A leading "/" is kept, which separates "/v" from "v".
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
    // The first "." stays because nothing precedes it in a relative path; the later "." and the
    // empty parts between separators go.
    EXPECT_EQ(path_components("./a//./b/"), (std::vector<std::string_view>{".", "a", "b"}));
    // The list does not show that the path was absolute, so comparing lists alone could not tell
    // "/a" from "a".
    EXPECT_EQ(path_components("/./a"), (std::vector<std::string_view>{"a"}));
    EXPECT_TRUE(path_components("///").empty());
}

}  // namespace
}  // namespace kestil
