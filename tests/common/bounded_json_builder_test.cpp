// The bounded tree builder fed by the strict cursor: the value json::parse builds, until what it
// holds passes the limit, after which the rest of the value is skipped and still checked.
#include <gtest/gtest.h>

#include <string>

#include "common/json/bounded_json_builder.h"

namespace kestil {
namespace {

using nlohmann::json;

std::string repeated(const std::string& item, std::size_t count, const char* open = "[", const char* close = "]") {
    std::string out = open;
    for (std::size_t i = 0; i < count; ++i) out += (i ? "," : "") + item;
    return out + close;
}

TEST(BoundedJson, BuildsWhatJsonParseBuilds) {
    const char* texts[] = {
        "null", " true ", "false", "-0", "18446744073709551615", "18446744073709551616", "-9223372036854775808",
        "1e2", "2.5", "1.0", R"("a\u00e9\ud83d\ude00\/")", "[]", "{}", R"({"b": [1, {"c": null}], "a": "x"})",
        R"({"a": 1, "a": {"b": 2}})",  // a repeated key keeps its last value
        R"([[[], {}], [{"x": [0.1, -2]}]])",
    };
    for (const char* text : texts) {
        StrictJsonCursor c(text);
        auto read = read_json_bounded(c, 1 << 20);
        ASSERT_TRUE(read) << text << ": " << read.error();
        ASSERT_TRUE(read->value) << text;
        EXPECT_EQ(*read->value, json::parse(text)) << text;
        EXPECT_EQ(read->value->dump(), json::parse(text).dump()) << text;
        EXPECT_EQ(read->value->type(), json::parse(text).type()) << text;
        EXPECT_GE(read->cost, json_cost::kValue) << text;
        EXPECT_FALSE(c.peek()) << text;
    }
}

TEST(BoundedJson, StopsOnceWhatItHoldsPassesTheLimitAndSkipsTheRest) {
    struct Case {
        const char* name;
        std::string text;
        std::uint64_t limit;
        bool built;
    } cases[] = {
        // Each empty object costs an element slot and an object; the text spends three bytes on it.
        {"empty objects within", repeated("{}", 100), json_cost::kValue + json_cost::kArray +
                                                          100 * (json_cost::kElement + json_cost::kObject), true},
        {"empty objects beyond", repeated("{}", 100), 100 * (json_cost::kElement + json_cost::kObject), false},
        {"members beyond", repeated(R"("k":0)", 1, "{", "}"), json_cost::kValue + json_cost::kObject, false},
        {"a long string costs its length", "\"" + std::string(1000, 'x') + "\"",
         json_cost::kValue + json_cost::kString + 1017, true},
        {"a longer string", "\"" + std::string(1001, 'x') + "\"", json_cost::kValue + json_cost::kString + 1017, false},
        {"a million empty objects", repeated("{}", 1000000), 1 << 20, false},
        {"refused at the opening bracket", R"({"a": [[1], {"b": []}], "c": 2})", json_cost::kValue, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = c.text + " 7";
        StrictJsonCursor cursor(text);
        auto read = read_json_bounded(cursor, c.limit);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(read->value.has_value(), c.built);
        EXPECT_EQ(cursor.peek(), '7') << "the whole value was read";
    }
    EXPECT_EQ(json_cost::over_limit_text(std::uint64_t{3} << 20), "the value takes more than 3 MiB once read");
    EXPECT_EQ(json_cost::over_limit_text((std::uint64_t{3} << 20) + 5), "the value takes more than 3 MiB once read");
    EXPECT_EQ(json_cost::over_limit_text(100), "the value takes more than 100 bytes once read");
}

// Text that is not one value fails with the cursor's message, before or after the limit is passed;
// what follows a whole value is the caller's to judge.
TEST(BoundedJson, TextThatIsNotAValueFailsWithTheCursorsMessage) {
    struct Case {
        std::string text;
        std::uint64_t limit;
        const char* error;
    } cases[] = {
        {"", 1 << 20, "EOF while parsing a value at line 1 column 0"},
        {"{", 1 << 20, "EOF while parsing an object at line 1 column 1"},
        {"[1,]", 1 << 20, "trailing comma at line 1 column 4"},
        {"x", 1 << 20, "expected value at line 1 column 1"},
        {"1e400", 1 << 20, "number out of range at line 1 column 5"},
        {"[" + repeated("{}", 1000) + ",}", 64, "expected value at line 1 column 3004"},
    };
    for (const auto& c : cases) {
        StrictJsonCursor cursor(c.text);
        auto read = read_json_bounded(cursor, c.limit);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error(), c.error) << c.text;
    }
    const std::string followed = repeated("{}", 1000) + "}";
    StrictJsonCursor cursor(followed);
    ASSERT_TRUE(read_json_bounded(cursor, 64));
    EXPECT_EQ(cursor.peek(), '}');
}

}  // namespace
}  // namespace kestil
