// The nesting count that guards request bodies.
#include <gtest/gtest.h>

#include <string>

#include "platform/shell/json_depth.h"

namespace kestil::shell {
namespace {

// These tests give texts with a known nesting depth to the counter and check on which side of a
// limit they fall. This helper builds the simplest deep text: lists(2) is "[[]]".
std::string lists(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonDepth, CountsListsAndObjectsOutsideStrings) {
    struct Case {
        const char* name;
        std::string text;
        // Inclusive: a text exactly this deep is still within.
        std::size_t limit;
        bool within;
    };
    // Depth is what is open at one time: {"a":[{"b":[1]}]} reaches 4, while siblings reuse a
    // level. Closers without an opener must not push the count below zero, or four of them would
    // make 65 levels look like 61 and pass the limit of 64.
    const std::vector<Case> cases = {
        {"flat object", R"({"a":1,"b":"x"})", 1, true},
        {"at the limit", lists(64), 64, true},
        {"one past the limit", lists(65), 64, false},
        {"objects and lists mixed", R"({"a":[{"b":[1]}]})", 4, true},
        {"objects and lists mixed, one too many", R"({"a":[{"b":[1]}]})", 3, false},
        {"siblings do not add up", R"([[1],[2],[3],{"a":{}}])", 3, true},
        {"brackets inside strings", R"({"a":"[[[[{{{{"})", 1, true},
        {"an escaped quote does not end the string", R"({"a":"\"[[[["})", 1, true},
        {"an escaped backslash before the closing quote", R"({"a":"\\"} )", 1, true},
        {"nesting after an escaped backslash counts", R"(["\\",[[]]])", 2, false},
        {"60,000 deep", lists(60000), 64, false},
        {"stray closers do not buy depth", "]]]]" + lists(65), 64, false},
        {"empty text", "", 64, true},
    };
    for (const auto& c : cases) EXPECT_EQ(json_nesting_within(c.text, c.limit), c.within) << c.name;
}

}  // namespace
}  // namespace kestil::shell
