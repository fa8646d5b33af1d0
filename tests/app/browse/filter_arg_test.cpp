#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/browse/filter_arg.h"

using namespace kestil::browse;

namespace {

TEST(FilterArgReading, AcceptedForms) {
    struct Case {
        std::string args;
        bool star;
        std::optional<std::int64_t> from, person;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"{}", false, {}, {}, ""},
        {"{\"filter\":null}", false, {}, {}, ""},
        {"{\"filter\":{}}", false, {}, {}, ""},
        {"[1,2]", false, {}, {}, ""},  // arguments that are no object carry no filter
        {"{\"filter\":{\"star\":true,\"other\":[1,{\"x\":1}]}}", true, {}, {}, ""},
        {"{\"filter\":{\"from\":null,\"person_id\":-1}}", false, {}, -1, ""},
        {"{\"filter\":{\"from\":9223372036854775807}}", false, INT64_MAX, {}, ""},
        {"{\"filter\":[true]}", true, {}, {}, ""},
        {"{\"filter\":[false,false,false,false,\"sea\",5]}", false, 5, {}, "sea"},
        // A repeated key elsewhere is not the filter's business.
        {"{\"filter\":{\"star\":true},\"x\":1,\"x\":2}", true, {}, {}, ""},
    };
    for (const auto& c : cases) {
        auto f = filter_arg_from_args(c.args, "grid");
        ASSERT_TRUE(f.ok()) << c.args << ": " << f.error();
        EXPECT_EQ(f->star, c.star) << c.args;
        EXPECT_EQ(f->from, c.from) << c.args;
        EXPECT_EQ(f->person_id, c.person) << c.args;
        EXPECT_EQ(f->text, c.text) << c.args;
    }
}

TEST(FilterArgReading, RefusedForms) {
    struct Case {
        std::string args;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"{\"filter\":{\"star\":true,\"star\":false}}", "duplicate field `star`"},
        {"{\"filter\":{\"from\":1.5}}", "expected i64"},
        {"{\"filter\":{\"from\":1.0}}", "expected i64"},
        {"{\"filter\":{\"from\":\"1\"}}", "expected i64"},
        {"{\"filter\":{\"from\":18446744073709551615}}", "invalid value"},
        {"{\"filter\":{\"text\":null}}", "expected a string"},
        {"{\"filter\":{\"star\":null}}", "expected a boolean"},
        {"{\"filter\":{\"video\":1}}", "expected a boolean"},
        {"{\"filter\":true}", "expected struct FilterArg"},
        {"{\"filter\":\"x\"}", "expected struct FilterArg"},
        {"{\"filter\":[false,false,false,false,\"\",null,null,null,null,false,true]}", "invalid length 11"},
    };
    for (const auto& c : cases) {
        auto f = filter_arg_from_args(c.args, "timeline");
        ASSERT_FALSE(f.ok()) << c.args;
        EXPECT_EQ(f.error().rfind("invalid args `filter` for command `timeline`: ", 0), 0u) << f.error();
        EXPECT_NE(f.error().find(c.reason), std::string::npos) << f.error();
    }
}

TEST(FilterArgReading, MergeTakesSortAndExtensionsFromTheOptions) {
    FilterArg f;
    f.text = "sea";
    f.star = true;
    ListingOptions o;
    o.media_sort = kestil::query::MediaSort::Rating;
    o.reverse_sort = true;
    o.search_tag_suggestions = false;
    o.excluded_extensions = {"png"};
    const auto l = filter_with_options(f, o);
    EXPECT_TRUE(l.star);
    EXPECT_EQ(l.text, "sea");
    EXPECT_EQ(l.media_sort, kestil::query::MediaSort::Rating);
    EXPECT_TRUE(l.reverse_sort);
    EXPECT_FALSE(l.search_tag_suggestions);
    EXPECT_EQ(l.excluded_extensions, std::vector<std::string>{"png"});
}

}  // namespace
