// The four sidecar readers: how each file entry is taken, and how each reader answers a missing,
// unreadable or damaged sidecar.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/i18n.h"
#include "files.h"
#include "tests/support/temp_dir.h"
#include "userdata/sidecar/limits.h"
#include "userdata/sidecar/lock.h"
#include "userdata/sidecar/reader.h"

namespace kestil::sidecar {
namespace {

using testing::write_text;

// The item text is pasted in unquoted as the value of "f.jpg", so it must itself be valid JSON.
// The result is a plain list, and an entry that carries no state leaves it empty.
std::vector<SidecarFileState> states_of_item(const std::string& item_json) {
    testing::TempDir dir;
    write_text(testing::sidecar_of(dir.path()), R"({"version":1,"files":{"f.jpg":)" + item_json + "}}");
    return read_sidecar_file_states(dir.path());
}

TEST(SidecarReader, FileStateOfOneEntry) {
    struct Case {
        const char* item;
        // When false, the entry must yield no state at all and the fields below are not compared.
        bool has_state;
        // A whole number from 0 up counts and is capped, so 7 gives 5, and it wins over star: 0
        // with star true is still unrated. A value that does not count, such as -1, 2.5 or a
        // string, falls back to star, which gives 1 when true and nothing otherwise.
        std::uint8_t rating;
        // Reduced to one turn and then down to a quarter turn: 450 - 360 = 90, and 359 gives 270,
        // not 0. Negative numbers and floating-point forms such as 90.0 are ignored.
        std::uint16_t rotate;
        // Elements that are not strings are dropped one by one, but a value that is not an array
        // gives no tags.
        std::vector<std::string> tags;
        // The edit is held as compact JSON text with sorted keys at each level, so it can be
        // compared as a string. An empty object or a non-object counts as no edit.
        std::optional<std::string> edit;
    };
    const Case cases[] = {
        {R"({"rating":7})", true, 5, 0, {}, {}},
        {R"({"rating":3,"star":false})", true, 3, 0, {}, {}},
        {R"({"rating":0,"star":true})", false, 0, 0, {}, {}},
        {R"({"rating":-1,"star":true})", true, 1, 0, {}, {}},
        {R"({"rating":2.5,"star":true})", true, 1, 0, {}, {}},
        {R"({"rating":"4"})", false, 0, 0, {}, {}},
        {R"({"star":false})", false, 0, 0, {}, {}},
        {R"({"rotate":450})", true, 0, 90, {}, {}},
        {R"({"rotate":359})", true, 0, 270, {}, {}},
        {R"({"rotate":-90})", false, 0, 0, {}, {}},
        {R"({"rotate":90.0})", false, 0, 0, {}, {}},
        {R"({"tags":["a",1,null,"b"]})", true, 0, 0, {"a", "b"}, {}},
        {R"({"tags":"a"})", false, 0, 0, {}, {}},
        {R"({"edit":{}})", false, 0, 0, {}, {}},
        {R"({"edit":[1]})", false, 0, 0, {}, {}},
        {R"({"edit":{"z":1,"a":{"y":0.5,"b":true}}})", true, 0, 0, {}, R"({"a":{"b":true,"y":0.5},"z":1})"},
        {R"({"library_excluded":true,"face_scan":null,"auto_tags":7})", false, 0, 0, {}, {}},
        {R"(5)", false, 0, 0, {}, {}},
    };
    for (const auto& c : cases) {
        auto states = states_of_item(c.item);
        if (!c.has_state) {
            EXPECT_TRUE(states.empty()) << c.item;
            continue;
        }
        // This must be an ASSERT, because the lines below index the first element.
        ASSERT_EQ(states.size(), 1u) << c.item;
        EXPECT_EQ(states[0].rating, c.rating) << c.item;
        // The reported star follows from the rating and is not the member in the file: rating 3
        // with star false still comes out starred.
        EXPECT_EQ(states[0].star, c.rating > 0) << c.item;
        EXPECT_EQ(states[0].rotate, c.rotate) << c.item;
        EXPECT_EQ(states[0].tags, c.tags) << c.item;
        EXPECT_EQ(states[0].edit, c.edit) << c.item;
    }
}

TEST(SidecarReader, OrderFollowsFileNameBytesAndCaseMatters) {
    testing::TempDir dir;
    // In byte order 'I' is 0x49, 'b' 0x62 and 'i' 0x69, so the upper-case name comes first and the
    // two spellings of img_1 stay separate entries.
    write_text(testing::sidecar_of(dir.path()),
               R"({"files":{"img_1.jpg":{"rating":1},"IMG_1.JPG":{"rating":2},"b.jpg":{"rating":3},"b.jpg":{"rating":4}}})");
    auto states = read_sidecar_file_states(dir.path());
    ASSERT_EQ(states.size(), 3u);
    EXPECT_EQ(states[0].file_name, "IMG_1.JPG");
    EXPECT_EQ(states[1].file_name, "b.jpg");
    EXPECT_EQ(states[1].rating, 4);  // the last of a repeated name
    EXPECT_EQ(states[2].file_name, "img_1.jpg");
}

// A repeated member keeps its last value at every level the readers look at: a repeated "files",
// a repeated file name (the last entry decides, even when it is not an object), a repeated member
// of an entry.
TEST(SidecarReader, RepeatsKeepTheirLastValue) {
    testing::TempDir dir;
    // The second "files" replaces the first as a whole, without merging, so gone.jpg disappears.
    // In b.jpg the last rating is "x", which leaves star to give 1. c.jpg ends as a number and has
    // no state, while d.jpg ends as an object and has one.
    write_text(testing::sidecar_of(dir.path()),
               R"({"files":{"gone.jpg":{"rating":5}},"files":{"b.jpg":{"rating":2,"rating":"x","star":true},)"
               R"("c.jpg":{"rating":1},"c.jpg":5,"a.jpg":{"tags":["t"],"tags":7,"edit":{"fill":1},"edit":{"fill":2},)"
               R"("rotate":90,"library_excluded":true,"library_excluded":false},"d.jpg":5,"d.jpg":{"rotate":180}}})");
    auto states = read_sidecar_file_states(dir.path());
    ASSERT_EQ(states.size(), 3u);
    // The tags end as 7, so the earlier list is gone too: an unusable last value does not bring
    // back a usable earlier one.
    EXPECT_EQ(states[0], (SidecarFileState{"a.jpg", 0, false, 90, {}, R"({"fill":2})"}));
    EXPECT_EQ(states[1], (SidecarFileState{"b.jpg", 1, true, 0, {}, std::nullopt}));
    EXPECT_EQ(states[2], (SidecarFileState{"d.jpg", 0, false, 180, {}, std::nullopt}));
    // a.jpg was first marked true and then false, so it must not be listed.
    auto excluded = read_sidecar_excluded_files(dir.path());
    ASSERT_TRUE(excluded);
    EXPECT_TRUE(excluded->empty());
}

// A reader builds only the members it uses: what a member it does not use holds, even beyond what
// it would take of its own members, does not stop it.
TEST(SidecarReader, EachReaderSkipsTheMembersItDoesNotUse) {
    testing::TempDir dir;
    std::string faces = "[";
    // The <= makes one face more than the limit, 1001 for a limit of 1000. Each face is valid by
    // itself, so only the count can be refused.
    for (std::size_t i = 0; i <= kMaxFacesPerFile; ++i)
        faces += std::string(i ? "," : "") + R"({"bbox":[0,0,1,1],"embedding":[0.5],"ignored":false})";
    faces += "]";
    // One entry holds good members for two readers and bad ones for the other two: a face scan
    // with too many faces and an auto-tag record with most fields missing.
    write_text(testing::sidecar_of(dir.path()),
               R"({"files":{"a":{"library_excluded":true,"rating":2,"face_scan":{"size":1,"mtime_ns":2,"model_rev":1,)"
               R"("faces":)" + faces + R"(},"auto_tags":{"size":1}}}})");
    EXPECT_EQ(read_sidecar_excluded_files(dir.path()).value(), ExcludedFiles{"a"});
    EXPECT_EQ(read_sidecar_file_states(dir.path()).size(), 1u);
    // The oversized face list stands before auto_tags in the text, yet this reader reports only
    // its own bad record.
    EXPECT_EQ(read_sidecar_auto_tags(dir.path()).error().message, i18n::tr("sidecar.invalid_auto_tag_data"));
    EXPECT_EQ(read_sidecar_face_scans(dir.path()).error().cause,
              std::optional<std::string>("invalid length 1001, expected at most 1000 faces"));
}

TEST(SidecarReader, ExcludedNamesTakeOnlyTrue) {
    testing::TempDir dir;
    // Only the JSON value true excludes a file. The string "true", the number 1, null and an entry
    // that is itself true do not.
    write_text(testing::sidecar_of(dir.path()),
               R"({"files":{"a":{"library_excluded":true},"b":{"library_excluded":"true"},"c":{"library_excluded":1},)"
               R"("d":{"library_excluded":false},"e":true,"f":{"library_excluded":null}}})");
    auto excluded = read_sidecar_excluded_files(dir.path());
    ASSERT_TRUE(excluded);
    EXPECT_EQ(*excluded, ExcludedFiles{"a"});
}

// What each reader says about a whole sidecar. "" means an empty answer without error.
struct ReaderAnswers {
    const char* name;
    std::optional<std::string> content;  // none: no file; "<dir>": a directory in its place
    // Expected answer of each reader. The file-state reader has no column because it returns a
    // bare list, with no error to compare.
    std::string faces, auto_tags, excluded;
};

// Works for each result type whose value has empty() and whose error has a message, which lets one
// table serve three readers. "data" says only that something was found; other tests check the
// content.
std::string answer_of(const auto& result) {
    if (result) return result->empty() ? "" : "data";
    return result.error().message;
}

TEST(SidecarReader, EachReaderAnswersEachCondition) {
    const std::string corrupt = i18n::tr("sidecar.corrupt_json");
    const std::string invalid_files = i18n::tr("sidecar.invalid_files");
    const std::string bad_face = i18n::tr("sidecar.invalid_face_data");
    const std::string bad_tags = i18n::tr("sidecar.invalid_auto_tag_data");
    const std::string is_dir = i18n::tr("sidecar.not_regular_file");
    // The readers differ on purpose-built input. The face reader treats a directory or invalid
    // UTF-8 as an empty sidecar where the other two report an error, and only the exclusion reader
    // objects to "files" being an array. A face_scan of null is a bad record, not an absent one. A
    // leading byte-order mark is skipped.
    const ReaderAnswers cases[] = {
        {"no sidecar", std::nullopt, "", "", ""},
        {"a directory in its place", "<dir>", "", is_dir, is_dir},
        {"invalid UTF-8", "{\"files\":{\"\xff\":{}}}", "", "stream did not contain valid UTF-8",
         "stream did not contain valid UTF-8"},
        {"not JSON", "{files", corrupt, corrupt, corrupt},
        {"truncated", R"({"files":{"a":{"rating":1})", corrupt, corrupt, corrupt},
        {"text after the document", R"({"files":{}} x)", corrupt, corrupt, corrupt},
        {"root is an array", "[]", "", "", ""},
        {"no files member", R"({"version":1})", "", "", ""},
        {"files is an array", R"({"files":[]})", "", "", invalid_files},
        {"face_scan null", R"({"files":{"a":{"face_scan":null,"library_excluded":true}}})", bad_face, "", "data"},
        {"auto_tags bad", R"({"files":{"a":{"auto_tags":{"size":1}}}})", "", bad_tags, ""},
        {"byte-order mark", "\xEF\xBB\xBF{\"files\":{\"a\":{\"library_excluded\":true}}}", "", "", "data"},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        const std::string path = testing::sidecar_of(dir.path());
        // An empty optional compares unequal to the string, so the "no sidecar" case passes both
        // branches and leaves the folder empty.
        if (c.content == "<dir>")
            std::filesystem::create_directory(path);
        else if (c.content)
            write_text(path, *c.content);
        EXPECT_EQ(answer_of(read_sidecar_face_scans(dir.path())), c.faces) << c.name;
        EXPECT_EQ(answer_of(read_sidecar_auto_tags(dir.path())), c.auto_tags) << c.name;
        EXPECT_EQ(answer_of(read_sidecar_excluded_files(dir.path())), c.excluded) << c.name;
    }
}

TEST(SidecarReader, BadRecordKeepsTheDecodingErrorAsCause) {
    testing::TempDir dir;
    // Entry "a" is complete and only "b" is bad, yet the whole read fails instead of returning the
    // good scan. "b" has a size, so the first missing field in record order is mtime_ns.
    write_text(testing::sidecar_of(dir.path()),
               R"({"files":{"a":{"face_scan":{"size":1,"mtime_ns":2,"model_rev":1,"faces":[]}},"b":{"face_scan":{"size":1}}}})");
    auto faces = read_sidecar_face_scans(dir.path());
    ASSERT_FALSE(faces);
    EXPECT_EQ(faces.error().message, i18n::tr("sidecar.invalid_face_data"));
    EXPECT_EQ(faces.error().cause, std::optional<std::string>("missing field `mtime_ns`"));
}

}  // namespace
}  // namespace kestil::sidecar
