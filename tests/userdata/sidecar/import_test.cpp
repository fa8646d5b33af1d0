// Importing sidecars folder by folder: a damaged or missing sidecar applies nothing for its own
// folder and never stops the others.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>

#include "common/i18n.h"
#include "common/json/bounded_json_builder.h"
#include "files.h"
#include "tests/support/temp_dir.h"
#include "userdata/sidecar/import.h"
#include "userdata/sidecar/limits.h"

namespace kestil::sidecar {
namespace {

using testing::write_text;

// One file with each kind of annotation. The face scan and the automatic tags are empty lists but
// still valid records, so each counts as one when imported.
constexpr const char* kGood =
    R"({"version":1,"files":{"a.jpg":{"rating":4,"tags":["x"],"face_scan":{"size":1,"mtime_ns":2,"model_rev":1,"faces":[]},)"
    R"("auto_tags":{"size":1,"mtime_ns":2,"model_key":"m","vocab_rev":6,"tags":[]}}}})";

TEST(SidecarImport, DamagedSidecarsFailAloneWhileGoodOnesImport) {
    struct Case {
        const char* name;
        std::string content;
        std::string error_key;  // empty: imported
    };
    // The cut at 40 characters ends right after "rating":, where a value must follow. Each of the
    // two bad records sits beside a readable rating of 2, which must not be applied either. A byte
    // order mark is skipped before parsing, so it neither spoils good JSON nor excuses bad.
    const Case cases[] = {
        {"not JSON", "rating: 5", "sidecar.corrupt_json"},
        {"truncated", std::string(kGood).substr(0, 40), "sidecar.corrupt_json"},
        {"root is an array", "[1,2]", "sidecar.not_object"},
        {"root is null", "null", "sidecar.not_object"},
        {"missing files", R"({"version":1})", "sidecar.invalid_files"},
        {"files is an array", R"({"version":1,"files":[]})", "sidecar.invalid_files"},
        {"bad face record", R"({"files":{"a.jpg":{"rating":2,"face_scan":{"size":1}}}})", "sidecar.invalid_face_data"},
        {"bad auto-tag record", R"({"files":{"a.jpg":{"rating":2,"auto_tags":null}}})", "sidecar.invalid_auto_tag_data"},
        {"BOM before JSON", "\xEF\xBB\xBF" + std::string(kGood), ""},
        {"BOM before garbage", "\xEF\xBB\xBF{", "sidecar.corrupt_json"},
    };
    for (const auto& c : cases) {
        testing::TempDir good, damaged;
        write_text(testing::sidecar_of(good.path()), kGood);
        write_text(testing::sidecar_of(damaged.path()), c.content);

        // The damaged folder comes first, so the good one is reached only if the import goes on
        // after a failure. Results come in the order of the requests, and each carries its
        // request's id, path and time, also when it failed.
        auto results = import_sidecars({{damaged.path(), 7, 111}, {good.path(), 8, std::nullopt}});
        ASSERT_EQ(results.size(), 2u);
        const auto& bad = results[0];
        EXPECT_EQ(bad.folder_id, 7);
        EXPECT_EQ(bad.path, damaged.path());
        EXPECT_EQ(bad.sidecar_mtime, std::optional<std::int64_t>(111));
        if (c.error_key.empty()) {
            EXPECT_TRUE(bad.should_apply()) << c.name;
            EXPECT_EQ(bad.file_states.size(), 1u) << c.name;
        } else {
            EXPECT_EQ(bad.state, SidecarImportState::Failed) << c.name;
            EXPECT_FALSE(bad.should_apply()) << c.name;
            ASSERT_TRUE(bad.error) << c.name;
            EXPECT_EQ(bad.error->message, i18n::tr(c.error_key)) << c.name;
            // A failure leaves no partial data: states read before the bad record was met must not
            // remain in the result.
            EXPECT_TRUE(bad.file_states.empty() && bad.face_scans.empty() && bad.auto_tags.empty()) << c.name;
        }

        const auto& ok = results[1];
        EXPECT_EQ(ok.folder_id, 8);
        ASSERT_TRUE(ok.should_apply()) << c.name;
        ASSERT_EQ(ok.file_states.size(), 1u);
        EXPECT_EQ(ok.file_states[0].rating, 4);
        EXPECT_EQ(ok.file_states[0].tags, std::vector<std::string>{"x"});
        EXPECT_EQ(ok.face_scans.size(), 1u);
        EXPECT_EQ(ok.auto_tags.size(), 1u);
    }
}

TEST(SidecarImport, MissingOrUnreadableSidecarAppliesNothing) {
    testing::TempDir missing, unreadable;
    // A directory in the sidecar's place exists but cannot be read as a file. That is a failure
    // with a reason, whereas a sidecar that is not there is `Missing` and carries no error.
    std::filesystem::create_directory(testing::sidecar_of(unreadable.path()));
    auto results = import_sidecars({{missing.path(), 1, 5}, {unreadable.path(), 2, std::nullopt}});
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].state, SidecarImportState::Missing);
    EXPECT_FALSE(results[0].should_apply());
    EXPECT_FALSE(results[0].error);
    EXPECT_EQ(results[1].state, SidecarImportState::Failed);
    ASSERT_TRUE(results[1].error);
    EXPECT_EQ(results[1].error->message, i18n::tr("sidecar.not_regular_file"));
    EXPECT_EQ(results[1].error->cause, "not a regular file: a directory");
}

TEST(SidecarImport, EmptyFilesImportsAsNothingToRestore) {
    testing::TempDir dir;
    // Neither entry gives a state: 7 is not an object, and an excluded mark alone is no part of a
    // file's state. The import still counts as done, so an empty result here differs from a
    // missing or failed sidecar.
    write_text(testing::sidecar_of(dir.path()), R"({"files":{"a.jpg":7,"b.jpg":{"library_excluded":true}}})");
    auto result = import_folder_sidecar({dir.path(), 3, std::nullopt});
    EXPECT_TRUE(result.should_apply());
    EXPECT_TRUE(result.file_states.empty());
}

// `count` copies of `item` as a JSON array.
std::string repeated(const std::string& item, std::size_t count) {
    // `repeated("0", 3)` gives "[0,0,0]", and a count of 0 gives "[]".
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i) out += (i ? "," : "") + item;
    return out + "]";
}

// `nested(2)` gives "[[]]", so the innermost array is itself one of the levels.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// `faces` is the JSON text of the whole array, brackets included.
std::string face_scan_with(const std::string& faces) {
    return R"({"size":1,"mtime_ns":2,"model_rev":1,"faces":)" + faces + "}";
}

// `person` is put in as JSON text, so it is either null or a string that brings its own quotes.
std::string face(const std::string& person) {
    return R"({"person_key":)" + person + R"(,"bbox":[0,0,1,1],"embedding":[0.5],"ignored":false})";
}

std::string face_with_embedding(const std::string& embedding) {
    return R"({"person_key":null,"bbox":[0,0,1,1],"embedding":)" + embedding + R"(,"ignored":false})";
}

// A sidecar of `count` files "f0", "f1", ..., each with the entry `entry`.
std::string files_with(const std::string& entry, std::size_t count) {
    // `files_with("{}", 2)` gives {"files":{"f0":{},"f1":{}}}.
    std::string doc = R"({"files":{)";
    for (std::size_t i = 0; i < count; ++i) doc += (i ? ",\"f" : "\"f") + std::to_string(i) + "\":" + entry;
    return doc + "}}";
}

// Sidecars that would crash, hang or exhaust the program are refused unread or undecoded, as damaged
// sidecars of their folder alone; ones just within every bound import.
TEST(SidecarImport, HostileSidecarsAreRefusedAsDamaged) {
    struct Case {
        const char* name;
        // A function and not a text, because some cases put a FIFO, a link or a resized file at
        // the path.
        std::function<void(const std::string& sidecar)> make;
        std::string error;  // the error's message; empty: imported
        std::string cause;  // its cause, when it matters
    };
    // The message gives the limit in MiB, and a shift by 20 bits divides the bytes by 1024 twice.
    const std::string limit = std::to_string(kMaxSidecarBytes >> 20);
    const auto content = [](std::string text) {
        // The text is captured by copy, since the returned function runs only after this one has
        // ended.
        return [text](const std::string& sidecar) { write_text(sidecar, text); };
    };
    const auto deep_member = [](std::size_t levels) {
        // The root, "files" and the entry of a.jpg already make three levels, so for 64 levels the
        // member "x" holds 61 nested arrays.
        return R"({"files":{"a.jpg":{"rating":2,"x":)" + nested(levels - 3) + "}}}";
    };
    const auto one_file = [](const std::string& member) { return R"({"files":{"a.jpg":{)" + member + "}}}"; };
    // Makes the bounds of a whole folder testable while each file stays within its own. 51 files
    // with 1000 faces give 51000, above 50000. With `own_person` each face gets a key of its own,
    // such as "p0-1", so 6 files give 6000 persons, above 5000, with far fewer faces than allowed.
    // Without it the faces have no person and only their number counts.
    const auto faces_in_files = [](std::size_t files, std::size_t per_file, bool own_person) {
        std::string doc = R"({"files":{)";
        for (std::size_t f = 0; f < files; ++f) {
            std::string faces = "[";
            for (std::size_t i = 0; i < per_file; ++i)
                faces += std::string(i ? "," : "") +
                         face(own_person ? "\"p" + std::to_string(f) + "-" + std::to_string(i) + "\"" : "null");
            doc += std::string(f ? "," : "") + "\"f" + std::to_string(f) + ".jpg\":{\"face_scan\":" +
                   face_scan_with(faces + "]") + "}";
        }
        return doc + "}}";
    };
    // Most bounds are tested from both sides, with exactly the limit and with one more. For tags
    // in a whole sidecar, 2000000 / 1000 + 1 = 2001 files with 1000 tags each give 2001000, one
    // full file above the limit, while no single file exceeds its own.
    const Case cases[] = {
        {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         i18n::tr("sidecar.not_regular_file"), "not a regular file: a FIFO"},
        {"link to /dev/zero", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); },
         i18n::tr("sidecar.not_regular_file"), "not a regular file: a symbolic link"},
        {"link to a good sidecar",
         [](const std::string& p) {
             // The link leads to a sidecar that would import, which shows that the link itself is
             // refused and not what it points to.
             write_text(p + ".real", kGood);
             std::filesystem::create_symlink(p + ".real", p);
         },
         i18n::tr("sidecar.not_regular_file"), "not a regular file: a symbolic link"},
        {"larger than the limit",
         [](const std::string& p) {
             // Growing the file fills it with zero bytes, which are not JSON. The expected error
             // is the one about size, so the size must be judged before the content is parsed.
             write_text(p, "{}");
             std::filesystem::resize_file(p, kMaxSidecarBytes + 1);
         },
         i18n::tr("sidecar.too_large", {{"limit", limit}}), ""},
        {"50,000 levels deep in an unknown member", content(deep_member(50000)),
         i18n::tr("sidecar.too_deep", {{"limit", "64"}}), ""},
        {"50,000 levels deep in an edit",
         content(R"({"files":{"a.jpg":{"edit":{"x":)" + nested(50000) + "}}}}"),
         i18n::tr("sidecar.too_deep", {{"limit", "64"}}), ""},
        {"one level too deep", content(deep_member(kMaxSidecarDepth + 1)), i18n::tr("sidecar.too_deep", {{"limit", "64"}}),
         ""},
        {"as deep as allowed", content(deep_member(kMaxSidecarDepth)), "", ""},
        {"too many faces in a file",
         content(one_file(R"("face_scan":)" + face_scan_with(repeated(face("null"), kMaxFacesPerFile + 1)))),
         i18n::tr("sidecar.invalid_face_data"), "invalid length 1001, expected at most 1000 faces"},
        {"as many faces as allowed",
         content(one_file(R"("face_scan":)" + face_scan_with(repeated(face("null"), kMaxFacesPerFile)))), "", ""},
        {"too many faces in the folder", content(faces_in_files(51, 1000, false)), i18n::tr("sidecar.invalid_face_data"),
         "51000 faces, expected at most 50000"},
        {"too many persons in the folder", content(faces_in_files(6, 1000, true)),
         i18n::tr("sidecar.invalid_face_data"), "6000 persons, expected at most 5000"},
        {"too many automatic tags in a file",
         content(one_file(R"("auto_tags":{"size":1,"mtime_ns":2,"model_key":"m","vocab_rev":6,"tags":)" +
                          repeated(R"({"concept_id":"c","score":0.5,"status":"suggested"})", kMaxAutoTagsPerFile + 1) +
                          "}")),
         i18n::tr("sidecar.invalid_auto_tag_data"), "invalid length 4097, expected at most 4096 tags"},
        {"too many tags in a file", content(one_file(R"("tags":)" + repeated(R"("t")", kMaxTagsPerFile + 1))),
         i18n::tr("sidecar.invalid_file_item"), "a.jpg: 1001 tags, expected at most 1000"},
        {"as many tags as allowed", content(one_file(R"("tags":)" + repeated(R"("t")", kMaxTagsPerFile))), "", ""},
        // What a member costs once held, not its size, decides: members the program does not know
        // are skipped unbuilt, whatever they hold; the ones it uses are counted.
        {"a million empty objects in a member it does not know",
         content(R"({"files":{"a.jpg":{"rating":2,"x":)" + repeated("{}", 1000000) + R"(}},"y":)" +
                 repeated("{}", 1000000) + "}"),
         "", ""},
        {"one long string in a member it does not know",
         content(R"({"files":{"a.jpg":{"rating":2}},"y":")" + std::string(8 << 20, 'x') + "\"}"), "", ""},
        {"more files than a sidecar holds", content(files_with("{}", kMaxFilesPerSidecar + 1)),
         i18n::tr("sidecar.too_many_values"), "500001 files, expected at most 500000"},
        {"as many files as a sidecar holds", content(files_with(R"({"rating":1})", kMaxFilesPerSidecar)), "", ""},
        {"more tags than a sidecar holds",
         content(files_with(R"({"tags":)" + repeated(R"("t")", kMaxTagsPerFile) + "}",
                            kMaxTagsPerSidecar / kMaxTagsPerFile + 1)),
         i18n::tr("sidecar.too_many_values"), "2001000 tags, expected at most 2000000"},
        {"a face record beyond what one is held to",
         content(one_file(R"("face_scan":)" +
                          face_scan_with("[" + face_with_embedding(repeated("0", kMaxRecordTreeBytes / 32)) + "]"))),
         i18n::tr("sidecar.invalid_face_data"), json_cost::over_limit_text(kMaxRecordTreeBytes)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        c.make(testing::sidecar_of(dir.path()));
        // A read that blocks on a FIFO fails the test; a writer opening the FIFO then lets it go on.
        auto pending = std::async(std::launch::async, [&] { return import_folder_sidecar({dir.path(), 1, 5}); });
        // Reading a FIFO with no writer can block for good, so the import runs on its own thread
        // and gets 20 seconds. The larger cases need some of that time as well.
        if (pending.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the read blocked";
            ::close(::open(testing::sidecar_of(dir.path()).c_str(), O_WRONLY | O_NONBLOCK));
            continue;
        }
        const auto result = pending.get();
        if (c.error.empty()) {
            // The error is set only on failure, so it is tested before its chain is printed.
            EXPECT_TRUE(result.should_apply()) << (result.error ? result.error->chain() : "");
            continue;
        }
        EXPECT_EQ(result.state, SidecarImportState::Failed);
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->message, c.error);
        // An empty cause in the table means that the cause is not compared, not that it has to be
        // empty.
        if (!c.cause.empty()) {
            EXPECT_EQ(result.error->cause, c.cause);
        }
        // Holds for bounds met late as well: in the folder with too many faces, thousands of valid
        // ones are read before the limit is passed.
        EXPECT_TRUE(result.file_states.empty() && result.face_scans.empty() && result.auto_tags.empty());
    }
}

// An edit that holds more than an edit command may be sent is refused alone, and named; the file's
// other annotations and the folder's other entries import.
TEST(SidecarImport, AnEditBeyondItsBoundIsRefusedAlone) {
    testing::TempDir dir;
    // a.jpg's edit holds 200000 empty objects, little text but costly once built. Its "fill" is
    // valid, yet the edit is refused as a whole and not cut down to the part that fits.
    write_text(testing::sidecar_of(dir.path()),
               R"({"files":{"a.jpg":{"rating":3,"edit":{"fill":0.5,"x":)" + repeated("{}", 200000) +
                   R"(}},"b.jpg":{"edit":{"fill":0.5}}}})");
    auto result = import_folder_sidecar({dir.path(), 1, std::nullopt});
    ASSERT_TRUE(result.should_apply()) << result.error->chain();
    ASSERT_EQ(result.file_states.size(), 2u);
    // The rating beside the refused edit stays, and the edit reads as absent. b.jpg has the same
    // "fill" within the bound and keeps it.
    EXPECT_EQ(result.file_states[0], (SidecarFileState{"a.jpg", 3, true, 0, {}, std::nullopt}));
    EXPECT_EQ(result.file_states[1], (SidecarFileState{"b.jpg", 0, false, 0, {}, R"({"fill":0.5})"}));
    using Refused = std::vector<std::pair<std::string, std::string>>;
    // The import as a whole succeeds, so this list is where a caller learns which file lost its
    // edit and why.
    EXPECT_EQ(result.refused_edits, (Refused{{"a.jpg", json_cost::over_limit_text(kMaxEditTreeBytes)}}));
}

}  // namespace
}  // namespace kestil::sidecar
