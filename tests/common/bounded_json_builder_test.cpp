// The bounded tree builder: the value json::parse builds, until what it holds passes the limit.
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
        "null", " true ", "-0", "18446744073709551615", "-9223372036854775808", "1e2", "2.5",
        R"("a\u00e9\ud83d\ude00")", "[]", "{}", R"({"b": [1, {"c": null}], "a": "x"})",
        R"({"a": 1, "a": {"b": 2}})",  // a repeated key keeps its last value
        R"([[[], {}], [{"x": [0.1, -2]}]])",
    };
    for (const char* text : texts) {
        std::uint64_t cost = 0;
        auto built = parse_json_bounded(text, 1 << 20, &cost);
        ASSERT_TRUE(built) << text << ": " << built.error().message;
        EXPECT_EQ(*built, json::parse(text)) << text;
        EXPECT_EQ(built->dump(), json::parse(text).dump()) << text;
        EXPECT_GE(cost, json_cost::kValue) << text;
    }
}

TEST(BoundedJson, StopsOnceWhatItHoldsPassesTheLimit) {
    struct Case {
        const char* name;
        std::string text;
        std::uint64_t limit;
        bool built;
    } cases[] = {
        // Each empty object costs an element slot and an object; the text spends three bytes on it.
        {"empty objects within", repeated("{}", 100), 100 * (json_cost::kElement + json_cost::kObject) + 64, true},
        {"empty objects beyond", repeated("{}", 100), 100 * (json_cost::kElement + json_cost::kObject), false},
        {"members beyond", repeated(R"("k":0)", 1, "{", "}") + "", json_cost::kValue + json_cost::kObject, false},
        {"a long string costs its length", "\"" + std::string(1000, 'x') + "\"",
         json_cost::kValue + json_cost::kString + 1017, true},
        {"a longer string", "\"" + std::string(1001, 'x') + "\"", json_cost::kValue + json_cost::kString + 1017, false},
        {"a million empty objects", repeated("{}", 1000000), 1 << 20, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto built = parse_json_bounded(c.text, c.limit);
        EXPECT_EQ(built.ok(), c.built);
        if (built.ok()) continue;
        EXPECT_TRUE(built.error().over_limit);
        EXPECT_EQ(built.error().message, json_cost::over_limit_text(c.limit));
    }
    EXPECT_EQ(json_cost::over_limit_text(std::uint64_t{3} << 20), "the value takes more than 3 MiB once read");
    EXPECT_EQ(json_cost::over_limit_text((std::uint64_t{3} << 20) + 5), "the value takes more than 3 MiB once read");
    EXPECT_EQ(json_cost::over_limit_text(100), "the value takes more than 100 bytes once read");
}

TEST(BoundedJson, TextThatIsNotOneValueFailsWithTheParsersMessage) {
    for (const char* text : {"", "{", "[1,]", "1 2", "{\"a\" 1}"}) {
        auto built = parse_json_bounded(text, 1 << 20);
        ASSERT_FALSE(built) << text;
        EXPECT_FALSE(built.error().over_limit) << text;
        EXPECT_NE(built.error().message.find("parse error"), std::string::npos) << built.error().message;
    }
}

}  // namespace
}  // namespace kestil
