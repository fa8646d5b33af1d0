/*
 * Checks how search text is cut into tokens and how a filter becomes SQL text with bound values,
 * without running that SQL. build_filter_sql appends to a string and a SqlParams passed in by the
 * caller, so the ?N in the text has to agree with the position of the value in the list, including
 * values that were there before. Concepts come from small catalogues built in memory and turned
 * into a ConceptIndex, which the builder searches by label. The last test covers how a concept's
 * label is chosen for a locale.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "common/i18n.h"
#include "library/query/filter_sql.h"
#include "library/tags/concept_lookup.h"
#include "tests/support/concept_records.h"

using namespace kestil::query;
using kestil::testing::make_concept;
using Kind = SearchToken::Kind;

namespace {

// The prefix is matched by exact case and taken off once, so "Tag:x" is a word while "tag:Tag:x"
// is the tag "Tag:x". Quotes group text even in the middle of a word. An empty pair of quotes
// gives no token, but a quoted ideographic space is kept as a word.
TEST(SearchTokens, SplitsWordsTagsAndQuotedNames) {
    struct Case {
        std::string text;
        std::vector<SearchToken> tokens;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {" \t\u3000 ", {}},
        {"sea  sky", {{Kind::Word, "sea"}, {Kind::Word, "sky"}}},
        {"tag:dog -tag:cat", {{Kind::IncludeTag, "dog"}, {Kind::ExcludeTag, "cat"}}},
        {"tag:\"new york\" x", {{Kind::IncludeTag, "new york"}, {Kind::Word, "x"}}},
        {"-tag:\"new york\"", {{Kind::ExcludeTag, "new york"}}},
        // An unclosed quote ends with the text.
        {"tag:\"new york", {{Kind::IncludeTag, "new york"}}},
        // A quoted phrase is one word anywhere, its quotes dropped.
        {"\"new york\"", {{Kind::Word, "new york"}}},
        {"beach \"day  trip\" x", {{Kind::Word, "beach"}, {Kind::Word, "day  trip"}, {Kind::Word, "x"}}},
        {"a\"b c\"d", {{Kind::Word, "ab cd"}}},
        {"\"\" \"\u3000\"", {{Kind::Word, "\u3000"}}},
        {"\"open end", {{Kind::Word, "open end"}}},
        {"tag: -tag:", {{Kind::Word, "tag:"}, {Kind::Word, "-tag:"}}},
        {"Tag:x", {{Kind::Word, "Tag:x"}}},
        {"tag:Tag:x", {{Kind::IncludeTag, "Tag:x"}}},
        // No-break space and ideographic space separate words too.
        {"a\u00a0b\u3000c", {{Kind::Word, "a"}, {Kind::Word, "b"}, {Kind::Word, "c"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(tokenize_search_text(c.text), c.tokens) << c.text;
}

TEST(SearchTokens, LikePatternEscapesWildcards) {
    // The escape character is '!', so a literal '!' has to be doubled as well. Left single, the
    // last one in "50%_off!" would escape the closing % and turn it into a literal percent sign.
    EXPECT_EQ(like_pattern("50%_off!"), "%50!%!_off!!%");
    EXPECT_EQ(like_pattern("plain"), "%plain%");
}

TEST(FilterSql, EmptyFilterAppendsNothing) {
    std::string sql = "WHERE x";
    SqlParams params;
    // Stands for a value the caller bound earlier as ?1. The builder must leave it alone and
    // number its own values after it.
    params.add(std::int64_t{-1});
    ASSERT_TRUE(build_filter_sql(sql, params, ListingFilter{}, true, empty_concept_index()).ok());
    EXPECT_EQ(sql, "WHERE x");
    EXPECT_EQ(params.size(), 1u);
}

// "sea" is part of the labels "sea" and "seal" but not of "sky", so its list holds c1 and c2. No
// label matches "old town", so that tag binds its name alone. With the -1 already there, this
// makes four values.
TEST(FilterSql, WordsThenTagsNumberTheirValuesInOrder) {
    kestil::tags::ConceptCatalogue catalogue;
    catalogue.concepts = {make_concept("c1", "", "sea"), make_concept("c2", "", "seal"), make_concept("c3", "", "sky")};
    const ConceptIndex concepts(catalogue);
    ListingFilter f;
    // With suggestions off, the clause accepts only concepts whose status is 'accepted', which the
    // text checked below shows.
    f.search_tag_suggestions = false;
    f.text = "sea tag:\"old town\"";
    std::string sql;
    SqlParams params;
    params.add(std::int64_t{-1});
    ASSERT_TRUE(build_filter_sql(sql, params, f, true, concepts).ok());
    ASSERT_EQ(params.size(), 4u);
    EXPECT_EQ(std::get<std::string>(params.values()[1]), R"(["c1","c2"])");
    EXPECT_EQ(std::get<std::string>(params.values()[2]), "%sea%");
    EXPECT_EQ(std::get<std::string>(params.values()[3]), "old town");
    EXPECT_NE(sql.find("m.filename LIKE ?3 ESCAPE '!'"), std::string::npos) << sql;
    EXPECT_NE(sql.find("a.status='accepted' AND a.concept_id IN (SELECT value FROM json_each(?2)))"), std::string::npos)
        << sql;
    EXPECT_NE(sql.find("t.name=?4 COLLATE NOCASE)"), std::string::npos) << sql;
    // The pattern is bound once as ?3 and used again here for tag names, so a word costs one
    // pattern however many columns it is compared with.
    EXPECT_NE(sql.find("WHERE name LIKE ?3 ESCAPE '!'"), std::string::npos) << sql;
    // Page text never reaches the statement text.
    EXPECT_EQ(sql.find("sea%"), std::string::npos);
    EXPECT_EQ(sql.find("old town"), std::string::npos);
}

// The same filter is built twice and only the fourth argument differs. With it false, from and to
// add neither text nor values.
TEST(FilterSql, DatesApplyOnlyWhenSwitchedOn) {
    ListingFilter f;
    f.from = 10;
    f.to = 20;
    std::string off, on;
    SqlParams p_off, p_on;
    ASSERT_TRUE(build_filter_sql(off, p_off, f, false, empty_concept_index()).ok());
    ASSERT_TRUE(build_filter_sql(on, p_on, f, true, empty_concept_index()).ok());
    EXPECT_EQ(off, "");
    // The range includes from and excludes to, so an item taken exactly at the border of two
    // adjoining ranges is in just one of them.
    EXPECT_EQ(on, " AND m.taken_at >= ?1 AND m.taken_at < ?2");
}

TEST(FilterSql, OnlySwitchableExtensionsAddClauses) {
    ListingFilter f;
    f.excluded_extensions = {"jpg", "jpeg", "jpe", "tiff", "exe"};
    std::string sql;
    SqlParams params;
    ASSERT_TRUE(build_filter_sql(sql, params, f, true, empty_concept_index()).ok());
    // Of the five extensions only tiff yields a clause; the jpg family and exe are passed over
    // without an error. GLOB is case-sensitive in SQLite, so the name is lowered first.
    EXPECT_EQ(sql, " AND LOWER(m.filename) NOT GLOB ?1");
    EXPECT_EQ(std::get<std::string>(params.values()[0]), "*.tiff");
}

TEST(FilterSql, TooManyWordsIsAClearLimitError) {
    ListingFilter f;
    // The <= makes one word more than the limit: w0 up to w followed by kMaxSearchTokens.
    for (std::size_t i = 0; i <= kMaxSearchTokens; ++i) { f.text += "w"; f.text += std::to_string(i); f.text += " "; }
    std::string sql;
    SqlParams params;
    auto r = build_filter_sql(sql, params, f, true, empty_concept_index());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, QueryError::Kind::Limit);
    EXPECT_EQ(r.error().text, kestil::i18n::tr("app.search_words_limit_exceeded", {{"max", "256"}}));

    f.text.clear();
    // Exactly the limit must still pass. The space after the last word adds no token.
    for (std::size_t i = 0; i < kMaxSearchTokens; ++i) f.text += "w ";
    std::string sql2;
    SqlParams params2;
    EXPECT_TRUE(build_filter_sql(sql2, params2, f, true, empty_concept_index()).ok());
}

// A short word is in the labels of thousands of concepts: they travel as one value, however
// many, and so do a tag's, so no search a person types runs into SQLite's limit on values.
TEST(FilterSql, ManyConceptsBindOneValue) {
    kestil::tags::ConceptCatalogue catalogue;
    for (std::size_t i = 0; i < 9001; ++i) catalogue.concepts.push_back(make_concept("c" + std::to_string(i), "", "box"));
    const ConceptIndex concepts(catalogue);
    for (const char* text : {"bo", "bo bo bo bo", "tag:BOX", "b o x bo ox -tag:box"}) {
        ListingFilter f;
        f.text = text;
        std::string sql;
        SqlParams params;
        ASSERT_TRUE(build_filter_sql(sql, params, f, true, concepts).ok()) << text;
        // A token needs at most two values: its concept list, and its pattern or tag name.
        EXPECT_LE(params.size(), 2 * tokenize_search_text(text).size()) << text;
        // A word binds its concept list before its pattern, while a tag binds its name before its
        // list. The list is therefore at index 1 when the text starts with "tag:" and at 0
        // otherwise.
        const std::string& list = std::get<std::string>(params.values()[f.text.rfind("tag:", 0) == 0 ? 1 : 0]);
        EXPECT_EQ(list.substr(0, 11), R"(["c0","c1",)") << text;
        // 9001 ids in one JSON array are parted by 9000 commas, so none was cut off.
        EXPECT_EQ(std::count(list.begin(), list.end(), ','), 9000) << text;
    }
}

// Case and the choice of '-' or '_' don't matter: "en_GB" finds "en-gb". "en-US" has no entry and
// falls back to "en". Without a matching entry, an English locale takes the English label and
// others the Japanese one; "e" is no English locale, so it gets the Japanese label.
TEST(ConceptLabels, LocaleFallsBackToLanguageThenEnglishOrJapanese) {
    const kestil::tags::Concept c =
        make_concept("c_dog", "犬", "dog", {{"en", "dog (en)"}, {"en-gb", "doggy"}, {"ja", "いぬ"}});
    const kestil::tags::Concept bare = make_concept("c_x", "エックス", "ex");
    struct Case {
        const kestil::tags::Concept* item;
        std::string locale, label;
    };
    const std::vector<Case> cases = {
        {&c, "en-GB", "doggy"}, {&c, "en_GB", "doggy"}, {&c, "en-US", "dog (en)"}, {&c, "EN", "dog (en)"},
        {&c, "ja", "いぬ"},      {&bare, "en-US", "ex"}, {&bare, "fr", "エックス"},  {&bare, "", "エックス"},
        {&bare, "e", "エックス"},
    };
    for (const auto& k : cases) EXPECT_EQ(concept_label(*k.item, k.locale), k.label) << k.locale;
}

}  // namespace
