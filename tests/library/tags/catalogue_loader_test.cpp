// The catalogue loader on small inline documents: the strict reading, each check's error, defaults,
// and what is deliberately left unchecked.
#include "library/tags/concept_catalogue.h"

#include <gtest/gtest.h>

#include <string>

namespace kestil::tags {
namespace {

// A concept object with every required key; `extra` is spliced in before the closing brace.
std::string concept_json(const std::string& id, const std::string& extra = "") {
    // The id is pasted in without escaping, which lets a case send raw bytes such as \xff to the
    // loader. A non-empty extra must start with its own comma: ,"parent":"b" gives an object
    // ending in "aliases":[],"parent":"b"}.
    return R"({"id":")" + id + R"(","category":"thing","ja":"物","en":"thing","aliases":[])" + extra + "}";
}

// The caller puts the commas between concepts, and an empty string gives an empty array. A
// replacement head takes the place of both version keys and must have no trailing comma, because
// one is added before "concepts".
std::string document(const std::string& concepts, const std::string& head = R"("schema_version":1,"vocab_rev":6)") {
    return "{" + head + R"(,"concepts":[)" + concepts + "]}";
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores, or gtest rejects it when the tests are registered.
struct LoadCase {
    const char* name;
    std::string text;
    std::string error_prefix;  // empty: the load succeeds
};

class CatalogueLoadTable : public ::testing::TestWithParam<LoadCase> {};

TEST_P(CatalogueLoadTable, LoadsOrFailsWithTheStepsMessage) {
    const LoadCase& c = GetParam();
    auto loaded = load_concept_catalogue(c.text);
    // An empty prefix must be handled before the comparison below, because every message starts
    // with the empty string.
    if (c.error_prefix.empty()) {
        ASSERT_TRUE(loaded.ok()) << loaded.error();
        return;
    }
    ASSERT_FALSE(loaded.ok());
    // Only the start of the message is fixed, so the wording a JSON error adds after the prefix
    // may change freely. If the message is shorter than the prefix, substr returns all of it and
    // the comparison fails without throwing.
    EXPECT_EQ(loaded.error().substr(0, c.error_prefix.size()), c.error_prefix) << loaded.error();
}

// Ends in a colon and a space because the reader's own description follows it.
const std::string kJsonInvalid = "auto-tag catalogue JSON is invalid: ";
const std::string kIdError = "auto-tag catalogue ID is empty or duplicated";
const std::string kLabelError = "auto-tag catalogue label is missing";
const std::string kParentError = "auto-tag catalogue parent ID is missing";

// Several cases hold two faults to fix which is reported. The schema_2 and revision_7 documents
// also have an empty id, yet the version error wins. In duplicate_before_blank_name the blank name
// comes first in the document, yet the id error wins. In blank_name_before_unknown_parent the bad
// parent comes first, yet the label error wins. The number cases sit just past a limit: 4294967297
// is 2^32 + 1, which would wrap to a valid 1 in 32 bits, and 9223372036854775808 is 2^63. Parent
// loops load, so code walking up the parents cannot count on reaching a root.
INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogueLoadTable,
    ::testing::Values(
        LoadCase{"minimal", document(concept_json("a")), ""},
        LoadCase{"empty_concept_list", document(""), ""},
        LoadCase{"unknown_keys_ignored",
                 R"({"schema_version":1,"vocab_rev":6,"extra":{"x":[1,2]},"source":{"name":"n"},)"
                 R"("concepts":[)" + concept_json("a", R"(,"unknown":5,"weight":[1])") + "]}",
                 ""},
        LoadCase{"trailing_white_space", document(concept_json("a")) + " \n\t", ""},
        LoadCase{"self_parent_loads", document(concept_json("a", R"(,"parent":"a")")), ""},
        LoadCase{"parent_loop_loads",
                 document(concept_json("a", R"(,"parent":"b")") + "," + concept_json("b", R"(,"parent":"a")")),
                 ""},
        LoadCase{"unknown_key_twice_is_ignored", document(concept_json("a", R"(,"x":1,"x":2)")), ""},
        // Step 1: the strict reading.
        LoadCase{"not_json", "{", kJsonInvalid},
        LoadCase{"text_after_document", document(concept_json("a")) + " x", kJsonInvalid},
        LoadCase{"second_document", document(concept_json("a")) + "{}", kJsonInvalid},
        LoadCase{"comment", "/*c*/" + document(concept_json("a")), kJsonInvalid},
        LoadCase{"byte_order_mark", "\xEF\xBB\xBF" + document(concept_json("a")), kJsonInvalid},
        LoadCase{"leading_white_space", " \n" + document(concept_json("a")), ""},
        LoadCase{"top_level_array", "[]", kJsonInvalid},
        LoadCase{"missing_concepts", R"({"schema_version":1,"vocab_rev":6})", kJsonInvalid},
        LoadCase{"missing_schema_version", R"({"vocab_rev":6,"concepts":[]})", kJsonInvalid},
        LoadCase{"schema_version_negative", document("", R"("schema_version":-1,"vocab_rev":6)"), kJsonInvalid},
        LoadCase{"schema_version_over_u32", document("", R"("schema_version":4294967297,"vocab_rev":6)"),
                 kJsonInvalid},
        LoadCase{"schema_version_float", document("", R"("schema_version":1.0,"vocab_rev":6)"), kJsonInvalid},
        LoadCase{"vocab_rev_over_i64", document("", R"("schema_version":1,"vocab_rev":9223372036854775808)"),
                 kJsonInvalid},
        LoadCase{"vocab_rev_text", document("", R"("schema_version":1,"vocab_rev":"6")"), kJsonInvalid},
        LoadCase{"read_top_level_key_twice", R"({"schema_version":1,"schema_version":1,"vocab_rev":6,"concepts":[]})",
                 kJsonInvalid},
        LoadCase{"concepts_twice", R"({"schema_version":1,"vocab_rev":6,"concepts":[],"concepts":[]})",
                 kJsonInvalid},
        LoadCase{"concept_key_twice", document(concept_json("a", R"(,"en":"other")")), kJsonInvalid},
        LoadCase{"concept_not_object", document("1"), kJsonInvalid},
        LoadCase{"missing_aliases",
                 document(R"({"id":"a","category":"c","ja":"物","en":"thing"})"), kJsonInvalid},
        LoadCase{"missing_category", document(R"({"id":"a","ja":"物","en":"thing","aliases":[]})"),
                 kJsonInvalid},
        LoadCase{"missing_id", document(R"({"category":"c","ja":"物","en":"thing","aliases":[]})"),
                 kJsonInvalid},
        LoadCase{"missing_ja", document(R"({"id":"a","category":"c","en":"thing","aliases":[]})"), kJsonInvalid},
        LoadCase{"automatic_null", document(concept_json("a", R"(,"automatic":null)")), kJsonInvalid},
        LoadCase{"automatic_text", document(concept_json("a", R"(,"automatic":"yes")")), kJsonInvalid},
        LoadCase{"parent_number", document(concept_json("a", R"(,"parent":3)")), kJsonInvalid},
        LoadCase{"labels_null", document(concept_json("a", R"(,"labels":null)")), kJsonInvalid},
        LoadCase{"label_value_number", document(concept_json("a", R"(,"labels":{"en":1})")), kJsonInvalid},
        LoadCase{"description_null", document(concept_json("a", R"(,"description":null)")), kJsonInvalid},
        LoadCase{"alias_number", R"({"schema_version":1,"vocab_rev":6,"concepts":[{"id":"a","category":"c",)"
                                 R"("ja":"物","en":"thing","aliases":[1]}]})",
                 kJsonInvalid},
        LoadCase{"invalid_utf8", document(concept_json("a\xff")), kJsonInvalid},
        // Steps 2 and 3, before any concept is looked at.
        LoadCase{"schema_2", document(concept_json(""), R"("schema_version":2,"vocab_rev":6)"),
                 "unsupported auto-tag catalogue schema"},
        LoadCase{"revision_7", document(concept_json(""), R"("schema_version":1,"vocab_rev":7)"),
                 "auto-tag catalogue revision mismatch"},
        LoadCase{"schema_checked_before_revision", document("", R"("schema_version":0,"vocab_rev":5)"),
                 "unsupported auto-tag catalogue schema"},
        // Step 5.
        LoadCase{"empty_id", document(concept_json("")), kIdError},
        LoadCase{"duplicate_id", document(concept_json("a") + "," + concept_json("a")), kIdError},
        LoadCase{"duplicate_before_blank_name",
                 document(R"({"id":"b","category":"c","ja":" ","en":"x","aliases":[]})" "," + concept_json("a") +
                          "," + concept_json("a")),
                 kIdError},
        LoadCase{"blank_en", document(R"({"id":"a","category":"c","ja":"物","en":"  ","aliases":[]})"),
                 kLabelError},
        LoadCase{"ideographic_space_ja",
                 document(R"({"id":"a","category":"c","ja":"　　","en":"thing","aliases":[]})"), kLabelError},
        LoadCase{"tab_and_newline_ja",
                 document(R"({"id":"a","category":"c","ja":"\t\n\u00a0","en":"thing","aliases":[]})"), kLabelError},
        LoadCase{"empty_en", document(R"({"id":"a","category":"c","ja":"物","en":"","aliases":[]})"), kLabelError},
        // Step 6, after every id and name passed.
        LoadCase{"unknown_parent", document(concept_json("a", R"(,"parent":"nobody")")), kParentError},
        LoadCase{"blank_name_before_unknown_parent",
                 document(concept_json("b", R"(,"parent":"nobody")") + "," +
                          R"({"id":"c","category":"c","ja":"物","en":" ","aliases":[]})"),
                 kLabelError}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// Absent is not the same as null here: the table above shows that an explicit null for automatic,
// labels or description fails the load.
TEST(CatalogueLoad, AbsentOptionalKeysTakeTheirDefaults) {
    auto loaded = load_concept_catalogue(document(concept_json("a")));
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    const Concept& c = loaded->concepts.at(0);
    // The one default that is not empty: a concept is automatic unless its document says
    // otherwise.
    EXPECT_TRUE(c.automatic);
    EXPECT_FALSE(c.automatic_reason.has_value());
    EXPECT_FALSE(c.parent.has_value());
    EXPECT_FALSE(c.exclusive_group.has_value());
    EXPECT_TRUE(c.labels.empty());
    EXPECT_EQ(c.description, "");
    EXPECT_TRUE(c.aliases.empty());
    EXPECT_EQ(loaded->schema_version, 1u);
    EXPECT_EQ(loaded->vocab_rev, 6);
}

TEST(CatalogueLoad, ReadsEveryField) {
    // Each optional key gets a value unlike its default, so a key that was read but never stored
    // would show. The second concept is needed because parent "a" must exist for the load to
    // succeed.
    auto loaded = load_concept_catalogue(document(
        R"({"id":"b","automatic":false,"automatic_reason":"理由","category":"cat","parent":"a",)"
        R"("exclusive_group":"g","ja":"び","en":"bee","labels":{"ja":"び","en":"bee","en-gb":"bee!"},)"
        R"("description":"d","aliases":["z","a"]},)" +
        concept_json("a")));
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    // Index 1, although "b" is written first: the loader sorts by id, which puts "a" at 0.
    const Concept& b = loaded->concepts.at(1);
    EXPECT_EQ(b.id, "b");
    EXPECT_FALSE(b.automatic);
    EXPECT_EQ(b.automatic_reason, "理由");
    EXPECT_EQ(b.category, "cat");
    EXPECT_EQ(b.parent, "a");
    EXPECT_EQ(b.exclusive_group, "g");
    EXPECT_EQ(b.ja, "び");
    EXPECT_EQ(b.en, "bee");
    // The labels map is kept apart from the ja and en names, so giving "ja" and "en" in both
    // places is no duplicate key.
    EXPECT_EQ(b.labels.size(), 3u);
    EXPECT_EQ(b.labels.at("en-gb"), "bee!");
    EXPECT_EQ(b.description, "d");
    EXPECT_EQ(b.aliases, (std::vector<std::string>{"z", "a"}));  // document order
}

TEST(CatalogueLoad, SortsByIdBytesWhateverTheDocumentOrder) {
    // "a-b" < "a_b" < "ab" < "b" < "é" in bytes; a prefix sorts before its extensions.
    auto loaded = load_concept_catalogue(document(concept_json("\xc3\xa9") + "," + concept_json("b") + "," +
                                                  concept_json("ab") + "," + concept_json("a_b") + "," +
                                                  concept_json("a-b") + "," + concept_json("a")));
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    std::vector<std::string> ids;
    for (const Concept& c : loaded->concepts) ids.push_back(c.id);
    // The bytes that decide are '-' 0x2D, '_' 0x5F and 'b' 0x62. The last id starts with 0xC3,
    // which comes last only when bytes compare as unsigned; as a signed char it would be negative
    // and come first.
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "a-b", "a_b", "ab", "b", "\xc3\xa9"}));
}

TEST(CatalogueLoad, JsonErrorCarriesTheReadersDescription) {
    // The concept is complete except for aliases, so that key is the only thing the reader can
    // complain about.
    auto loaded = load_concept_catalogue(document(R"({"id":"a","category":"c","ja":"物","en":"thing"})"));
    ASSERT_FALSE(loaded.ok());
    // The table checks just the fixed prefix of a JSON error. This covers the part after it, which
    // must name the missing key so that the faulty entry can be found.
    EXPECT_NE(loaded.error().find("aliases"), std::string::npos) << loaded.error();
}

}  // namespace
}  // namespace kestil::tags
