// ASCII case folding: A-Z only, every other byte kept.
#include "common/ascii.h"

#include <gtest/gtest.h>

namespace kestil {
namespace {

struct LowerCase {
    std::string_view in;
    std::string_view out;
};

TEST(AsciiLower, FoldsOnlyAToZ) {
    // The bytes next to the letter ranges are the ones a wrong bound would catch: '@' (0x40) and
    // '[' (0x5B) around A-Z, '`' (0x60) and '{' (0x7B) around a-z. In the UTF-8 case the T folds
    // while the bytes beside it stay.
    const LowerCase cases[] = {{"", ""},
                               {"ABCXYZ", "abcxyz"},
                               {"abc", "abc"},
                               {"@[`{", "@[`{"},
                               {"Mixed-Case_09", "mixed-case_09"},
                               {"\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\x89"},
                               {"\xC0\xDE\xFF", "\xC0\xDE\xFF"},
                               {std::string_view("A\0B", 3), std::string_view("a\0b", 3)}};
    for (const auto& c : cases) {
        EXPECT_EQ(to_ascii_lower(c.in), c.out) << c.in;
        std::string s(c.in);
        lower_ascii_in_place(s);
        EXPECT_EQ(s, c.out) << c.in;
    }
    // An int counter can reach 256 and end the loop; an eight-bit char could not. For 65 ('A') the
    // expected value is 65 + 32 = 97 ('a').
    for (int i = 0; i < 256; ++i) {
        const char c = static_cast<char>(i);
        const char want = i >= 'A' && i <= 'Z' ? static_cast<char>(i + ('a' - 'A')) : c;
        EXPECT_EQ(ascii_lower(c), want) << i;
    }
}

struct EqualsCase {
    std::string_view a;
    std::string_view b;
    bool equal;
};

TEST(AsciiLower, EqualsIgnoringCase) {
    // '@' and '`', like '[' and '{', differ by exactly 0x20, the distance from 'A' to 'a', so a
    // comparison that ignored that bit would call them equal.
    const EqualsCase cases[] = {{"", "", true},
                                {"Content-Length", "content-length", true},
                                {"CHUNKED", "chunked", true},
                                {"chunked", "chunke", false},
                                {"%2E", "%2e", true},
                                {"@", "`", false},
                                {"[", "{", false},
                                {"\xC3\x89", "\xC3\xA9", false},
                                {"\xFF", "\xFF", true}};
    for (const auto& c : cases) {
        EXPECT_EQ(iequals_ascii(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(iequals_ascii(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

}  // namespace
}  // namespace kestil
