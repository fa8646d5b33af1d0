// Labels by locale and concepts by text, on small inline catalogues.
#include "library/tags/concept_lookup.h"

#include <gtest/gtest.h>

#include "tests/support/concept_records.h"

namespace kestil::tags {
namespace {

using kestil::testing::make_concept;

struct LabelCase {
    const char* locale;
    const char* expected;
};

TEST(ConceptLabel, LooksUpTheLocaleThenItsLanguageThenFallsBack) {
    const Concept c = make_concept("c", "猫", "cat", {{"ja", "ねこ"}, {"en", "Cat"}, {"en-gb", "Moggy"}, {"pt", "gato"}});
    const LabelCase cases[] = {
        {"en-GB", "Moggy"}, {"EN_gb", "Moggy"}, {"en-US", "Cat"}, {"en_us", "Cat"}, {"EN", "Cat"},
        {"pt-BR", "gato"},  {"ja", "ねこ"},     {"fr", "猫"},     {"e", "猫"},      {"", "猫"},
        {"english", "cat"},  // no "english" key and no "-": the language part is the whole locale
    };
    for (const auto& [locale, expected] : cases) EXPECT_EQ(concept_label(c, locale), expected) << locale;
}

TEST(ConceptLabel, WithoutLabelsUsesTheTwoNames) {
    const Concept c = make_concept("c", "猫", "cat");
    EXPECT_EQ(concept_label(c, "en-US"), "cat");
    EXPECT_EQ(concept_label(c, "fr"), "猫");
    EXPECT_EQ(concept_label(c, "ja"), "猫");
}

TEST(ConceptsMatchingText, ComparesEveryNameIgnoringAsciiCaseOnly) {
    ConceptCatalogue catalogue;
    catalogue.concepts = {
        make_concept("a", "リンゴ", "apple", {{"fr", "Pomme"}}, {"ringo"}),
        make_concept("b", "バナナ", "banana", {}, {"Apple"}),  // an alias may lead to a second concept
        make_concept("c", "Éclair", "eclair"),
        make_concept("d", "ｄｏｇ", "dog2"),
    };
    const auto ids = [&](std::string_view text) { return concepts_matching_text(catalogue, text); };
    EXPECT_EQ(ids("APPLE"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ids("pomme"), (std::vector<std::string>{"a"}));
    EXPECT_EQ(ids("RINGO"), (std::vector<std::string>{"a"}));
    EXPECT_EQ(ids("リンゴ"), (std::vector<std::string>{"a"}));
    EXPECT_EQ(ids("Éclair"), (std::vector<std::string>{"c"}));
    EXPECT_TRUE(ids("éclair").empty());  // only ASCII letters fold
    EXPECT_TRUE(ids("ＤＯＧ").empty());  // full-width letters are not ASCII
    EXPECT_TRUE(ids("apple ").empty());
    EXPECT_TRUE(ids(" apple").empty());
    EXPECT_TRUE(ids("appl").empty());
}

}  // namespace
}  // namespace kestil::tags
