// The strict JSON cursor: what it reads, and where and in which words each style reports a fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json/strict_json_cursor.h"

namespace kestil {
namespace {

// The opposite choice on every point where the styles differ, in the order the style declares them.
constexpr StrictJsonStyle kOtherStyle{128, true, false, false, true, false, false};

// Folds both outcomes into one string, the description of a value or the message of a fault, so a
// table needs just one expected text per style. The optional-like result is tested before it is
// opened, because `*d` and `d.error()` each belong to one outcome.
std::string describe(std::string_view text, StrictJsonStyle style) {
    StrictJsonCursor c(text, style);
    auto d = c.describe_value();
    return d ? *d : d.error();
}

TEST(StrictJsonCursor, ScalarsAndFaultsInBothStyles) {
    struct Case {
        const char* text;
        const char* default_style;
        const char* other_style;
    };
    const Case cases[] = {
        {R"( "a\u00e9\ud83d\ude00\/\"")", "string \"a\u00e9\U0001F600/\\\"\"", "string \"a\u00e9\U0001F600/\\\"\""},
        {"18446744073709551615", "integer `18446744073709551615`", "integer `18446744073709551615`"},
        {"-9223372036854775808", "integer `-9223372036854775808`", "integer `-9223372036854775808`"},
        {"-2.5e3", "floating point `-2500.0`", "floating point `-2500.0`"},
        {"\n true", "boolean `true`", "boolean `true`"},
        {"null", "null", "null"},
        {"1e400", "number out of range at line 1 column 5", "number out of range at line 1 column 5"},
        {"01", "invalid number at line 1 column 2", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1", "EOF while parsing a value at line 1 column 1"},
        {"1.", "EOF while parsing a value at line 1 column 2", "invalid number at line 1 column 2"},
        {"1e+", "EOF while parsing a value at line 1 column 3", "invalid number at line 1 column 3"},
        {"- 1", "invalid number at line 1 column 2", "invalid number at line 1 column 3"},
        {"tr\nue", "expected ident at line 2 column 0", "expected ident at line 2 column 1"},
        {"nul", "EOF while parsing a value at line 1 column 3", "EOF while parsing a value at line 1 column 3"},
        {"x", "expected value at line 1 column 1", "expected value at line 1 column 1"},
        {"\"ab", "EOF while parsing a string at line 1 column 3", "EOF while parsing a string at line 1 column 3"},
        {R"("\q")", "invalid escape at line 1 column 3", "invalid escape at line 1 column 3"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {R"("\u12x4")", "invalid escape at line 1 column 6", "invalid escape at line 1 column 5"},
        {"\"\xff\\n\"", "invalid unicode code point at line 1 column 2", "invalid unicode code point at line 1 column 5"},
        {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7",
         "lone trailing surrogate in hex escape at line 1 column 7"},
        {R"("\ud800")", "unexpected end of hex escape at line 1 column 8",
         "lone leading surrogate in hex escape at line 1 column 7"},
        {R"("\ud800\n")", "unexpected end of hex escape at line 1 column 9",
         "lone leading surrogate in hex escape at line 1 column 7"},
        {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13",
         "lone leading surrogate in hex escape at line 1 column 13"},
    };
    for (const auto& c : cases) {
        // Empty braces give the style its default values, so a changed default shows up in this
        // column.
        EXPECT_EQ(describe(c.text, {}), c.default_style) << c.text;
        EXPECT_EQ(describe(c.text, kOtherStyle), c.other_style) << c.text;
    }
}

// Each expected value is built from the type it should hold: no sign gives `uint64_t`, a minus
// sign `int64_t`, a fraction `double`. So `-0` is an integer zero and `1.0` is not an integer one.
TEST(StrictJsonCursor, NumbersKeepTheirKind) {
    auto number = [](std::string_view text) {
        StrictJsonCursor c(text);
        auto n = c.read_number();
        // EXPECT rather than ASSERT, since a fatal assertion returns nothing and cannot stand in a
        // lambda that returns a number. The fallback below keeps a failed read from being
        // dereferenced.
        EXPECT_TRUE(n) << text;
        return n ? *n : JsonNumber{};
    };
    EXPECT_EQ(number("5"), JsonNumber{std::uint64_t{5}});
    EXPECT_EQ(number("-0"), JsonNumber{std::int64_t{0}});
    EXPECT_EQ(number("-7"), JsonNumber{std::int64_t{-7}});
    EXPECT_EQ(number("1.0"), JsonNumber{1.0});
    // This is 2^64, one more than a `uint64_t` holds, so the number becomes a double. A power of
    // two is exact in a double, so plain equality works.
    EXPECT_EQ(number("18446744073709551616"), JsonNumber{18446744073709551616.0});
}

TEST(StrictJsonCursor, SkipsValuesAndLimitsNesting) {
    StrictJsonCursor c(R"( {"a": [1, {"b": "\u00e9"}], "c": null} 7)");
    // One call takes the whole nested object and stops behind its closing brace, leaving the 7 for
    // the next reader.
    ASSERT_TRUE(c.skip_value());
    // A space still lies before the 7, so `peek` has to look past white space.
    EXPECT_EQ(c.peek(), '7');

    StrictJsonCursor deep("[[[1]]]", StrictJsonStyle{.max_depth = 2});
    // The flag must start out false and turn true with the failure, so that a caller can tell this
    // fault from others without comparing messages.
    EXPECT_FALSE(deep.exceeded_depth());
    auto r = deep.skip_value();
    ASSERT_FALSE(r);
    // With a limit of 2 the fault is placed at column 2, the second bracket, before the number is
    // reached.
    EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 2");
    EXPECT_TRUE(deep.exceeded_depth());
}

// A skipped number is refused exactly when reading it is: its grammar, and a value out of a double's
// range, however it is written.
TEST(StrictJsonCursor, ASkippedNumberFailsAsAReadOneDoes) {
    // The long texts write extreme values without an exponent: 1 and 400 zeros is 1e400, too large
    // for a double; 400 zeros behind the point give 1e-401, too small; 290 zeros give 1e-291,
    // which fits. No outcome is listed, since the test only asks that both ways agree.
    const std::string texts[] = {
        "0", "-0", "12", "1.5e3", "18446744073709551616", "1e308", "1e400", "-1e400", "1e-400", "2.5E-3",
        "1" + std::string(400, '0'), "0." + std::string(400, '0') + "1", "0." + std::string(290, '0') + "1",
        "01", "1.", "-", "1e+", "--1",
    };
    for (const auto& text : texts) {
        // Two cursors over the same text, as each call moves its own position.
        StrictJsonCursor read(text), skipped(text);
        auto value = read.read_number();
        auto skip = skipped.skip_value();
        EXPECT_EQ(skip.ok(), value.ok()) << text;
        // Messages are compared only if both failed; a disagreement is already reported by the
        // line above.
        if (!value.ok() && !skip.ok()) EXPECT_EQ(skip.error(), value.error()) << text;
        // Checked after failures too: both ways must stop at the same byte.
        EXPECT_EQ(skipped.offset(), read.offset()) << text;
    }
}

// A skipped string is not kept, yet checked as strictly as one that is read, in both styles.
TEST(StrictJsonCursor, ASkippedStringFailsAsAReadOneDoes) {
    // The bad byte 0xFF stands once before an escape and once behind one, so the stretches on both
    // sides of an escape are covered. The last text holds two bytes of a three-byte character, cut
    // off by the closing quote.
    const char* texts[] = {
        R"("a\u00e9\ud83d\ude00")", "\"ab", R"("\q")", "\"a\tb\"", R"("\u12x4")", "\"\xff\\n\"", "\"\\n\xff\"",
        R"("\udc00")", R"("\ud800")", R"("\ud800\u0041")", "\"\xe3\x81\"",
    };
    for (const char* text : texts) {
        for (const auto& style : {StrictJsonStyle{}, kOtherStyle}) {
            StrictJsonCursor read(text, style), skipped(text, style);
            auto value = read.read_string();
            auto skip = skipped.skip_value();
            EXPECT_EQ(skip.ok(), value.ok()) << text;
            // A style that checks a string whole once read places a bad byte where the string ends; a
            // skipped string, never whole, is checked run by run in every style.
            if (!style.utf8_checked_per_run) continue;
            if (!value.ok() && !skip.ok()) EXPECT_EQ(skip.error(), value.error()) << text;
            EXPECT_EQ(skipped.offset(), read.offset()) << text;
        }
    }
    // Inside an object, keys too.
    StrictJsonCursor key(R"({"a\q": 1})");
    // The brace is column 1 and the key's quote column 2, so the `q` behind the backslash is
    // column 5.
    EXPECT_EQ(key.skip_value().error(), "invalid escape at line 1 column 5");
}

// The callback runs once per member with the cursor before the value, and has to consume exactly
// that value. The repeated key "a" is handed over twice, neither refused nor merged.
TEST(StrictJsonCursor, ReadsMembersAndElementsInOrder) {
    StrictJsonCursor c(R"( {"a": [1, "x", []], "b": {}, "a": true} )");
    std::vector<std::string> seen;
    auto r = c.read_members([&](std::string key) -> Status {
        seen.push_back(key);
        // `peek` consumes nothing, so whichever branch follows still starts at the value. The
        // second "a" holds `true` and is skipped here.
        if (key != "a" || c.peek() != '[') return c.skip_value();
        return c.read_elements([&]() -> Status {
            seen.push_back("element at " + std::to_string(c.offset()));
            return c.skip_value();
        });
    });
    ASSERT_TRUE(r) << r.error();
    // Offsets count bytes from 0, including the leading space: the list opens at 7, its elements
    // start at 8, 11 and 16. White space after a comma is passed before the callback runs.
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "element at 8", "element at 11", "element at 16", "b", "a"}));
    // Only the trailing space is left, and `peek` reports nothing there.
    EXPECT_FALSE(c.peek());

    struct Case {
        const char* text;
        const char* error;
    } faults[] = {
        {R"({"a" 1})", "expected `:` at line 1 column 6"},
        {R"({"a": 1,})", "trailing comma at line 1 column 9"},
        {R"({"a": 1 "b": 2})", "expected `,` or `}` at line 1 column 9"},
        {R"({1: 2})", "key must be a string at line 1 column 2"},
        {R"({"a": 1)", "EOF while parsing an object at line 1 column 7"},
        {"[1]", "expected `{` at line 1 column 1"},
    };
    for (const auto& f : faults) {
        StrictJsonCursor fc(f.text);
        // The callback works on the same cursor that is reading the object, hence the capture by
        // reference; its status is passed back so that a fault inside a value ends the reading.
        auto fr = fc.read_members([&](std::string) { return fc.skip_value(); });
        ASSERT_FALSE(fr) << f.text;
        EXPECT_EQ(fr.error(), f.error) << f.text;
    }
    // The same faults for lists, whose messages name the square brackets. In `[1,]` the column is
    // that of the bracket behind the comma, 4, not of the comma.
    struct ListCase {
        const char* text;
        const char* error;
    } list_faults[] = {
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"{}", "expected `[` at line 1 column 1"},
    };
    for (const auto& f : list_faults) {
        StrictJsonCursor fc(f.text);
        auto fr = fc.read_elements([&] { return fc.skip_value(); });
        ASSERT_FALSE(fr) << f.text;
        EXPECT_EQ(fr.error(), f.error) << f.text;
    }
}

}  // namespace
}  // namespace kestil
