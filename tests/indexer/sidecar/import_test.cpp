// Importing sidecars folder by folder: a damaged or missing sidecar applies nothing for its own
// folder and never stops the others.
#include <gtest/gtest.h>

#include <filesystem>

#include "files.h"
#include "indexer/sidecar/import.h"
#include "library/i18n.h"
#include "tests/support/temp_dir.h"

namespace kestil::sidecar {
namespace {

using testing::write_text;

// Holds one file with a rating and tags, a face scan and an auto-tag record, so a full import
// yields exactly one entry in each result list.
constexpr const char* kGood =
    R"({"version":1,"files":{"a.jpg":{"rating":4,"tags":["x"],"face_scan":{"size":1,"mtime_ns":2,"model_rev":1,"faces":[]},)"
    R"("auto_tags":{"size":1,"mtime_ns":2,"model_key":"m","vocab_rev":6,"tags":[]}}}})";

TEST(SidecarImport, DamagedSidecarsFailAloneWhileGoodOnesImport) {
    struct Case {
        const char* name;
        std::string content;
        // A translation key, not the message: the check passes it through `i18n::tr` before
        // comparing.
        std::string error_key;  // empty: imported
    };
    // The truncated case keeps 40 characters, which ends right after `"rating":` and before its
    // value. The two bad-record cases carry a valid rating of 2, which must be dropped with the
    // rest: one bad record fails the whole folder. A leading BOM is accepted, but the text after
    // it must still parse.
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

        // The damaged folder goes first, so an import that stopped at the first failure would
        // never reach the good one. Results are expected in request order.
        auto results = import_sidecars({{damaged.path(), 7, 111}, {good.path(), 8, std::nullopt}});
        ASSERT_EQ(results.size(), 2u);
        const auto& bad = results[0];
        EXPECT_EQ(bad.folder_id, 7);
        EXPECT_EQ(bad.path, damaged.path());
        // 111 is an arbitrary value, not the file's real time. It must come back unchanged, even
        // when the import fails.
        EXPECT_EQ(bad.sidecar_mtime, std::optional<std::int64_t>(111));
        if (c.error_key.empty()) {
            EXPECT_TRUE(bad.should_apply()) << c.name;
            EXPECT_EQ(bad.file_states.size(), 1u) << c.name;
        } else {
            EXPECT_EQ(bad.state, SidecarImportState::Failed) << c.name;
            EXPECT_FALSE(bad.should_apply()) << c.name;
            // Must be an ASSERT, because the next line dereferences the optional.
            ASSERT_TRUE(bad.error) << c.name;
            EXPECT_EQ(bad.error->message, i18n::tr(c.error_key)) << c.name;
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
    // A directory at the sidecar's path exists but cannot be read as a file, which gives Failed
    // rather than Missing.
    std::filesystem::create_directory(testing::sidecar_of(unreadable.path()));
    auto results = import_sidecars({{missing.path(), 1, 5}, {unreadable.path(), 2, std::nullopt}});
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].state, SidecarImportState::Missing);
    EXPECT_FALSE(results[0].should_apply());
    // A folder without a sidecar is a normal outcome: nothing is applied and no error is reported.
    EXPECT_FALSE(results[0].error);
    EXPECT_EQ(results[1].state, SidecarImportState::Failed);
    ASSERT_TRUE(results[1].error);
    // This text comes from the failed read, not from a translation key. On Linux, 21 is EISDIR.
    EXPECT_EQ(results[1].error->message, "Is a directory (os error 21)");
}

TEST(SidecarImport, EmptyFilesImportsAsNothingToRestore) {
    testing::TempDir dir;
    // `a.jpg` maps to a number instead of an object, and `b.jpg` holds only `library_excluded`.
    // Neither produces a file state, yet neither fails the import, unlike a malformed face or
    // auto-tag record.
    write_text(testing::sidecar_of(dir.path()), R"({"files":{"a.jpg":7,"b.jpg":{"library_excluded":true}}})");
    auto result = import_folder_sidecar({dir.path(), 3, std::nullopt});
    // The result is still applied although it is empty, which sets it apart from a missing
    // sidecar.
    EXPECT_TRUE(result.should_apply());
    EXPECT_TRUE(result.file_states.empty());
}

}  // namespace
}  // namespace kestil::sidecar
