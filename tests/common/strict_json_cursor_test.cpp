// The strict JSON cursor: what it reads, and where and in which words each style reports a fault.
#include <gtest/gtest.h>

#include <string>

#include "common/json/strict_json_cursor.h"

namespace kestil {
namespace {

// The opposite choice on every point where the styles differ, in the order the style declares them.
constexpr StrictJsonStyle kOtherStyle{128, true, false, false, true, false, false};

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
        EXPECT_EQ(describe(c.text, {}), c.default_style) << c.text;
        EXPECT_EQ(describe(c.text, kOtherStyle), c.other_style) << c.text;
    }
}

TEST(StrictJsonCursor, NumbersKeepTheirKind) {
    auto number = [](std::string_view text) {
        StrictJsonCursor c(text);
        auto n = c.read_number();
        EXPECT_TRUE(n) << text;
        return n ? *n : JsonNumber{};
    };
    EXPECT_EQ(number("5"), JsonNumber{std::uint64_t{5}});
    EXPECT_EQ(number("-0"), JsonNumber{std::int64_t{0}});
    EXPECT_EQ(number("-7"), JsonNumber{std::int64_t{-7}});
    EXPECT_EQ(number("1.0"), JsonNumber{1.0});
    EXPECT_EQ(number("18446744073709551616"), JsonNumber{18446744073709551616.0});
}

TEST(StrictJsonCursor, SkipsValuesAndLimitsNesting) {
    StrictJsonCursor c(R"( {"a": [1, {"b": "\u00e9"}], "c": null} 7)");
    ASSERT_TRUE(c.skip_value());
    EXPECT_EQ(c.peek(), '7');

    StrictJsonCursor deep("[[[1]]]", StrictJsonStyle{.max_depth = 2});
    auto r = deep.skip_value();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 2");
}

}  // namespace
}  // namespace kestil
