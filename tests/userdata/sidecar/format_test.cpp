// The sidecar text: a golden document written through the writers, record read-back, and the
// values that must never reach disk.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/i18n.h"
#include "files.h"
#include "tests/support/temp_dir.h"
#include "userdata/sidecar/document_rewrite.h"
#include "userdata/sidecar/format.h"
#include "userdata/sidecar/limits.h"
#include "userdata/sidecar/reader.h"
#include "userdata/sidecar/sidecar_writers.h"

namespace kestil::sidecar {
namespace {

using nlohmann::json;
using testing::read_text;
using testing::write_text;

// Serves both directions: the writers turn it into the golden text, and the readers must give an
// equal value back. The modification time is far above 2^53, so a detour through a double would
// change its last digits.
FaceScan sample_face_scan() {
    FaceScan scan;
    scan.size = 1234;
    scan.mtime_ns = 1700000000123456789;
    scan.model_rev = 1;
    FaceRecord named;
    named.person_key = "p-1";
    named.name = "Aiko";
    named.bbox = {0.1f, 0.2f, 0.3f, 0.4f};
    named.embedding = {0.6f, -1.5f, 1.0f};
    // A face without a person or name is written with both members as null, and an empty embedding
    // as "[]", so the record keeps the same members for every face.
    FaceRecord unnamed;
    unnamed.bbox = {0.0f, 0.0f, 1.0f, 1.0f};
    unnamed.ignored = true;
    scan.faces = {named, unnamed};
    return scan;
}

// The negative time must stay signed. 0.25 is exact in binary and prints short, while 0.6f does
// not and shows up in the golden text as 0.6000000238418579.
AutoTagSnapshot sample_auto_tags() {
    AutoTagSnapshot snap;
    snap.size = 99;
    snap.mtime_ns = -5;
    snap.model_key = "clip-b32";
    snap.vocab_rev = 6;
    snap.tags = {{"beach", 0.25f, ReviewStatus::Accepted}, {"dog", 0.6f, ReviewStatus::Suggested}};
    return snap;
}

// Members stand in byte order of their keys: "B.jpg" (0x42) before "a.jpg" (0x61) before "été.jpg"
// (0xC3). The members of "auto_tags" are the exception and keep an order of their own, starting
// with "size". Indentation is two spaces, an empty object or array stays on one line, text beyond
// ASCII is not escaped, and no newline ends the document.
constexpr const char* kGolden = R"({
  "files": {
    "B.jpg": {
      "auto_tags": {
        "size": 99,
        "mtime_ns": -5,
        "model_key": "clip-b32",
        "vocab_rev": 6,
        "tags": [
          {
            "concept_id": "beach",
            "score": 0.25,
            "status": "accepted"
          },
          {
            "concept_id": "dog",
            "score": 0.6000000238418579,
            "status": "suggested"
          }
        ]
      },
      "rating": 2,
      "x_custom": [
        1,
        "two",
        null,
        1.5,
        {},
        []
      ]
    },
    "a.jpg": {
      "edit": {
        "crop": {
          "x": 0.1
        },
        "exposure": 0.5
      },
      "face_scan": {
        "faces": [
          {
            "bbox": [
              0.10000000149011612,
              0.20000000298023224,
              0.30000001192092896,
              0.4000000059604645
            ],
            "embedding": [
              0.6000000238418579,
              -1.5,
              1.0
            ],
            "ignored": false,
            "name": "Aiko",
            "person_key": "p-1"
          },
          {
            "bbox": [
              0.0,
              0.0,
              1.0,
              1.0
            ],
            "embedding": [],
            "ignored": true,
            "name": null,
            "person_key": null
          }
        ],
        "model_rev": 1,
        "mtime_ns": 1700000000123456789,
        "size": 1234
      },
      "library_excluded": true,
      "rotate": 270,
      "tags": [
        "say \"hi\"\n\u0001\\",
        "夏"
      ]
    },
    "été.jpg": {
      "rating": 5
    }
  },
  "note": "keep",
  "version": 7
})";

TEST(SidecarFormat, GoldenDocumentThroughTheWriters) {
    testing::TempDir dir;
    // A hand-written sidecar in another layout: unknown members must survive and be re-laid out.
    write_text(testing::sidecar_of(dir.path()),
               R"({"version":7,"note":"keep","files":{"B.jpg":{"x_custom":[1,"two",null,1.5,{},[]],"star":true}}})");

    // The seeded B.jpg entry also holds "star", which the golden text no longer has, while the
    // unknown "x_custom" survives the same writes.
    ASSERT_TRUE(sidecar_set_rating(dir.path(), {{"B.jpg", 2}, {"été.jpg", 5}}));
    // 630 degrees is one full turn and 270, and 270 is what gets stored.
    ASSERT_TRUE(sidecar_set_rotate(dir.path(), {{"a.jpg", 630}}));
    // The tag holds a quote, a newline, a control character and a backslash, so each kind of
    // escape is covered. The call after it adds a second tag to the same file without replacing
    // this one.
    ASSERT_TRUE(sidecar_set_tags(dir.path(), {"a.jpg"}, "say \"hi\"\n\x01\\", true));
    ASSERT_TRUE(sidecar_set_tags(dir.path(), {"a.jpg"}, "夏", true));
    // The keys are given with "exposure" first but come out sorted, "crop" first.
    ASSERT_TRUE(sidecar_set_edit(dir.path(), "a.jpg", json{{"exposure", 0.5}, {"crop", {{"x", 0.1}}}}));
    ASSERT_TRUE(sidecar_set_library_excluded(dir.path(), {"a.jpg"}, true));
    ASSERT_TRUE(sidecar_set_face_scan(dir.path(), {{"a.jpg", sample_face_scan()}}));
    ASSERT_TRUE(sidecar_set_auto_tags(dir.path(), {{"B.jpg", sample_auto_tags()}}));

    // Compared byte for byte, so a change in layout, key order or number form fails here even
    // where the JSON means the same.
    EXPECT_EQ(read_text(testing::sidecar_of(dir.path())), kGolden);
}

TEST(SidecarFormat, RewritingTheGoldenDocumentIsStable) {
    // Parsing and writing with no change in between must give the same bytes. Otherwise each write
    // of one entry would also alter the rest of the document.
    auto doc = SidecarRewrite::parse(kGolden);
    ASSERT_TRUE(doc);
    auto text = doc->text(kMaxSidecarBytes);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, kGolden);
}

TEST(SidecarFormat, EveryRecordKindReadsBack) {
    testing::TempDir dir;
    // The readers get the golden text itself and not a writer's output, so a mistake made alike in
    // writer and reader cannot cancel itself out.
    write_text(testing::sidecar_of(dir.path()), kGolden);

    auto faces = read_sidecar_face_scans(dir.path());
    ASSERT_TRUE(faces) << faces.error().chain();
    ASSERT_EQ(faces->size(), 1u);
    EXPECT_EQ((*faces)[0].first, "a.jpg");
    // Exact equality of the floats is right here: each was widened to a double and printed with
    // enough digits to be read back, so narrowing it gives the same float again.
    EXPECT_EQ((*faces)[0].second, sample_face_scan());

    auto tags = read_sidecar_auto_tags(dir.path());
    ASSERT_TRUE(tags) << tags.error().chain();
    ASSERT_EQ(tags->size(), 1u);
    EXPECT_EQ((*tags)[0].first, "B.jpg");
    EXPECT_EQ((*tags)[0].second, sample_auto_tags());

    auto excluded = read_sidecar_excluded_files(dir.path());
    ASSERT_TRUE(excluded);
    EXPECT_EQ(*excluded, ExcludedFiles{"a.jpg"});

    auto states = read_sidecar_file_states(dir.path());
    // The third member tells a stored rating from none: a.jpg has no "rating" and gives 0 with
    // false. The edit comes back as compact JSON text with sorted keys. The excluded mark is no
    // part of this record and is read on its own above.
    std::vector<SidecarFileState> expected = {
        {"B.jpg", 2, true, 0, {}, std::nullopt},
        {"a.jpg", 0, false, 270, {"say \"hi\"\n\x01\\", "夏"}, R"({"crop":{"x":0.1},"exposure":0.5})"},
        {"été.jpg", 5, true, 0, {}, std::nullopt},
    };
    EXPECT_EQ(states, expected);
}

TEST(SidecarFormat, EmptyDocumentsAndNumberForms) {
    struct Case {
        json value;
        const char* text;
    };
    // The largest unsigned and smallest signed 64-bit values must stay integers, as a double would
    // round them. 2.0 keeps its ".0" so that it reads back as a floating-point number and not as
    // an integer.
    const Case cases[] = {
        {json::object(), "{}"},
        {json::array(), "[]"},
        {json{{"a", json::object()}}, "{\n  \"a\": {}\n}"},
        {json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {json(static_cast<double>(0.6f)), "0.6000000238418579"},
        {json(2.0), "2.0"},
        {json(1e-7), "1e-07"},
    };
    for (const auto& c : cases) {
        auto text = write_sidecar_text(c.value);
        ASSERT_TRUE(text) << c.text;
        EXPECT_EQ(*text, c.text);
    }
}

TEST(SidecarFormat, RefusesValuesThatCouldNotBeReadBack) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        json value;
        const char* where;
    };
    // JSON has no form for NaN or infinity. "\xff" is never valid in UTF-8, and "\xc3" opens a
    // two-byte character that does not follow. The error names the place with keys and zero-based
    // indexes joined by slashes, so "list/1" is the second element; an invalid key is named as
    // well as an invalid value.
    const Case cases[] = {
        {json{{"files", {{"a.jpg", {{"score", nan}}}}}}, "\"files/a.jpg/score\""},
        {json{{"list", {1.0, -inf}}}, "\"list/1\""},
        {json{{"bad", "\xff"}}, "\"bad\""},
        {json{{"\xc3", 1}}, "\"\xc3\""},
    };
    for (const auto& c : cases) {
        auto text = write_sidecar_text(c.value);
        ASSERT_FALSE(text);
        EXPECT_NE(text.error().find(c.where), std::string::npos) << text.error();
    }
}

// A value nested deeper than any sidecar may be is refused, never recursed into without bound.
TEST(SidecarFormat, RefusesValuesNestedTooDeep) {
    // The deepest value allowed, the first one refused, and one so deep that a recursion without a
    // bound could exhaust the stack.
    for (std::size_t levels : {kMaxSidecarDepth, kMaxSidecarDepth + 1, std::size_t{50000}}) {
        SCOPED_TRACE(levels);
        json root = json::object();
        json* at = &root;
        // The root is level 1, hence the start at 1: for 64 levels the loop adds 63 objects. `at`
        // always points to the innermost object, which is the only one that gets a member, so the
        // pointer stays valid.
        for (std::size_t i = 1; i < levels; ++i) at = &((*at)["a"] = json::object());
        const auto pretty = [](const json& v) { return write_sidecar_text(v); };
        // The plus turns the lambda into a plain function pointer. The list needs elements of one
        // type, and both the indented and the compact writer must keep the same bound.
        for (auto write : {+pretty, &write_compact_json}) {
            auto text = write(root);
            if (levels <= kMaxSidecarDepth) {
                EXPECT_TRUE(text);
                continue;
            }
            ASSERT_FALSE(text);
            EXPECT_NE(text.error().find("nested deeper than 64 levels"), std::string::npos) << text.error();
        }
    }
}

// A writer holds only the entries it changes; every other member is rebuilt from its place in the
// text while it is written. The text is the one the whole document gives as one value.
TEST(SidecarFormat, ARewriteGivesTheTextOfTheWholeDocument) {
    // Covers the places where copying from the text could differ from building a value: no "files"
    // at all, unsorted keys, a file or the whole "files" member given twice, records with unknown
    // members, number spellings, escapes and odd whitespace.
    const char* documents[] = {
        R"({"version":1,"files":{}})",
        R"({})",
        R"({"version":2})",
        R"({"zeta":[3,{"b":1,"a":2}],"files":{"b.jpg":{"rating":2},"a.jpg":{"tags":["x"]}},"alpha":null})",
        R"({"files":{"b.jpg":{"rating":2},"a.jpg":{"rating":1},"b.jpg":{"rating":5}}})",
        R"({"files":{"x":{"rating":1}},"files":{"y":5,"z":[]}})",
        R"({"files":{"a":{"q":{"b":1,"a":{"d":[],"c":{}},"b":2},"edit":{"z":1.0,"a":-0,"m":1e2}}}})",
        R"({"files":{"a":{"auto_tags":{"tags":[],"vocab_rev":6,"model_key":"m","mtime_ns":2,"size":1,"extra":true}}}})",
        R"({"files":{"\u00e9\"\\\n":{"k\u0001":"\ud83d\ude00 \/"}},"n":[18446744073709551615,-9223372036854775808,0.1]})",
        "  {\n\"files\" : { \"a\" : { }, \"b\":{\"rating\":1} } } \n",
    };
    for (const char* text : documents) {
        SCOPED_TRACE(text);
        auto doc = SidecarRewrite::parse(text);
        ASSERT_TRUE(doc) << doc.error().chain();
        auto rewritten = doc->text(kMaxSidecarBytes);
        ASSERT_TRUE(rewritten) << rewritten.error().chain();
        // The reference comes from the JSON library, where the last of two equal keys wins: for
        // the doubled "b.jpg" both sides must give rating 5.
        json whole = json::parse(text);
        // A rewrite adds an empty "files" object where the text has none, so the expected value
        // needs one too.
        if (!whole.contains("files")) whole["files"] = json::object();
        auto expected = write_sidecar_text(whole);
        ASSERT_TRUE(expected);
        EXPECT_EQ(*rewritten, *expected);
    }
}

// A sidecar of `count` empty entries.
std::string many_files(std::size_t count) {
    // `many_files(2)` gives {"files":{"0":{},"1":{}}}. The entries are empty, so the number of
    // files is the only bound that the text can exceed.
    std::string doc = R"({"files":{)";
    for (std::size_t i = 0; i < count; ++i) doc += (i ? ",\"" : "\"") + std::to_string(i) + "\":{}";
    return doc + "}}";
}

// A rewrite refuses what the readers refuse, each with its reason.
TEST(SidecarFormat, ARewriteRefusesDamagedText) {
    // The reason depends on how far the text gets. Broken JSON, text after the end and a number
    // too large for a double are corrupt; valid JSON that is not an object has the wrong format; a
    // "files" that is not an object is named as such, also when it is the second one. The 65
    // arrays lie inside the root object, which puts them beyond the limit of 64.
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"", i18n::tr("sidecar.corrupt_json")},
        {R"({"files":{"a":1})", i18n::tr("sidecar.corrupt_json")},
        {R"({"files":{}} x)", i18n::tr("sidecar.corrupt_json")},
        {R"({"files":{},"n":1e400})", i18n::tr("sidecar.corrupt_json")},
        {"[]", i18n::tr("sidecar.invalid_format")},
        {"null", i18n::tr("sidecar.invalid_format")},
        {R"({"files":[]})", i18n::tr("sidecar.invalid_files")},
        {R"({"files":{},"files":5})", i18n::tr("sidecar.invalid_files")},
        {R"({"files":{},"x":)" + std::string(65, '[') + std::string(65, ']') + "}",
         i18n::tr("sidecar.too_deep", {{"limit", "64"}})},
        {many_files(kMaxFilesPerSidecar + 1), i18n::tr("sidecar.too_many_values")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto doc = SidecarRewrite::parse(c.text);
        ASSERT_FALSE(doc);
        // The expected messages go through the same translation call as the code's own, so the
        // test does not depend on the wording.
        EXPECT_EQ(doc.error().message, c.error);
    }
}

}  // namespace
}  // namespace kestil::sidecar
