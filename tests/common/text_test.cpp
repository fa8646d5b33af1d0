// UTF-8 validation and lossy conversion, code points, and Unicode white space.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/utf8.h"
#include "common/white_space.h"

namespace kestil {
namespace {

// Well-formed bit patterns are not enough. C0 AF would decode to 0x2F, the slash, which has a
// one-byte form, and ED A0 80 to U+D800, which is no character.
TEST(Utf8, Validation) {
    EXPECT_TRUE(is_valid_utf8("plain"));
    EXPECT_TRUE(is_valid_utf8("写真 ΣΑΣ"));
    EXPECT_FALSE(is_valid_utf8("bad\xff"));
    EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));       // overlong
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));   // surrogate
    EXPECT_FALSE(is_valid_utf8("\xe6\x97"));       // truncated
}

// EF BF BD is U+FFFD, the replacement mark. E3 81 could begin a valid character, so both bytes
// share one mark; ED A0 could not, so each byte of that sequence gets its own. The byte that
// breaks a sequence, such as the `(` after C3, is kept.
TEST(Utf8, LossyReplacesEachMaximalInvalidPrefixOnce) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/photos/\u5199\u771f", "/photos/\u5199\u771f"},
        {"ok \u00e9", "ok \u00e9"},
        {"/a\xff/b", "/a\xEF\xBF\xBD/b"},
        {"bad\xc3(", "bad\ufffd("},
        {"\xe6\x97", "\xEF\xBF\xBD"},                                  // cut-off sequence: one mark
        {"cut \xE3\x81x", "cut \xEF\xBF\xBDx"},
        {"s\xED\xA0\x80s", "s\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDs"},  // a surrogate: one mark a byte
        {"o\xC0\xAFo", "o\xEF\xBF\xBD\xEF\xBF\xBDo"},                  // an overlong form
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(utf8_lossy(in), out) << in;
        // Whatever went in, the result must be valid UTF-8.
        EXPECT_TRUE(is_valid_utf8(utf8_lossy(in)));
    }
}

TEST(Utf8, CodePointsWalkAndWriteBack) {
    // One character of each encoded length, 1 to 4 bytes, 10 bytes in all.
    const std::string text = "a\u00e9\u3000\U0001F600";
    std::string again;
    std::vector<char32_t> seen;
    // The loop has no step of its own: `next_code_point` moves `pos` behind the character it
    // returns.
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = next_code_point(text, pos);
        seen.push_back(c);
        append_utf8(again, c);
    }
    EXPECT_EQ(seen, (std::vector<char32_t>{U'a', 0xE9, 0x3000, 0x1F600}));
    EXPECT_EQ(again, text);
    std::size_t pos = 0;
    EXPECT_EQ(next_code_point("\xff", pos), 0xFFFDu);
    // A malformed byte still moves the position by one, without which a walk like the one above
    // would never end.
    EXPECT_EQ(pos, 1u);
}

// White space inside the text stays, whether plain or ideographic; a text of nothing else becomes
// empty.
TEST(WhiteSpace, TrimmedAtBothEndsOnly) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"  tag\u3000", "tag"},
        {"\t\u00a0two words\u2009\n", "two words"},
        {"\u3000\u3000", ""},
        {"", ""},
        {"a\u3000b", "a\u3000b"},
        {"\u00e9t\u00e9", "\u00e9t\u00e9"},  // letters that share bytes with no space stay
        {"x\xff ", "x\xff"},                  // malformed bytes are kept, never cut apart
    };
    for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

struct ByteCutCase {
    std::string_view text;
    // Counts characters for `utf8_first_chars` but bytes for `utf8_cut_bytes`. With 4 and two
    // three-byte characters, the first returns both, the second only one, as byte 4 lies inside
    // the other.
    std::size_t n;
    std::size_t chars;        // utf8_char_count(text)
    std::string_view first;   // utf8_first_chars(text, n)
    std::string_view cut;     // utf8_cut_bytes(text, n)
};

TEST(Utf8, CountsAndCutsByCharacterStarts) {
    // For 80 80 78 only the `x` counts. Asking for one character returns the stray bytes in front
    // of it as well, while a cut at byte 1 would land on a continuation byte and so falls back to
    // nothing.
    const ByteCutCase cases[] = {
        {"", 0, 0, "", ""},
        {"abc", 2, 3, "ab", "ab"},
        {"abc", 5, 3, "abc", "abc"},
        {"\xE5\x86\x99\xE7\x9C\x9F", 1, 2, "\xE5\x86\x99", ""},
        {"\xE5\x86\x99\xE7\x9C\x9F", 4, 2, "\xE5\x86\x99\xE7\x9C\x9F", "\xE5\x86\x99"},
        {"a\xE5\x86\x99", 3, 2, "a\xE5\x86\x99", "a"},
        {"a\xE5\x86\x99", 0, 2, "", ""},
        {"\x80\x80x", 1, 1, "\x80\x80x", ""},  // stray continuation bytes start nothing
        {"\xF0\x9F\x93\xB7z", 1, 2, "\xF0\x9F\x93\xB7", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_char_count(c.text), c.chars) << c.text;
        EXPECT_EQ(utf8_first_chars(c.text, c.n), c.first) << c.text << " " << c.n;
        EXPECT_EQ(utf8_cut_bytes(c.text, c.n), c.cut) << c.text << " " << c.n;
    }
}

}  // namespace
}  // namespace kestil
