// Resetting edits on a temporary library: who takes part, the undo step each reset leaves, folders
// that fail on their own, and the sidecar put back (or not) when a folder's transaction fails.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "common/i18n.h"
#include "edit/history/read_history.h"
#include "edit/model/edit_writer.h"
#include "edit/reset/reset_edits.h"
#include "edit/save/save_edit.h"
#include "tests/edit/support/edit_library.h"

namespace kestil::edit {
namespace {

using nlohmann::json;
using testing::EditLibrary;

Edit fill(double v) {
    Edit e;
    e.fill = v;
    return e;
}

class ResetEdits : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(i18n::set_locale("en").ok()); }
    void TearDown() override { (void)i18n::set_locale("ja"); }

    // Adds a file and saves its edit through save_edit, so the database and the folder's sidecar
    // agree before a test starts. Kind 1 is a video, and managed false puts the file in a folder
    // that resets leave alone. It throws because gtest's fatal assertions work only in functions
    // that return nothing.
    std::int64_t edited(const std::string& folder, const std::string& file, double v, int kind = 0,
                        bool managed = true, std::optional<EditHistory> history = std::nullopt) {
        const auto id = lib.add(folder, file, kind, managed);
        auto r = save_edit(lib.paths(), id, fill(v), history);
        if (!r) throw std::runtime_error(r.error());
        return id;
    }
    // A failed call is recorded and yields an empty report, so the caller's comparisons can still
    // run.
    EditResetReport reset(const std::vector<std::int64_t>& ids) {
        auto r = reset_edits(lib.paths().library_db, ids);
        EXPECT_TRUE(r.ok()) << r.error();
        return r.ok() ? *r : EditResetReport{};
    }
    std::optional<std::string> column(const std::string& col, std::int64_t id) {
        return lib.text("SELECT " + col + " FROM edit_history WHERE media_id = " + std::to_string(id));
    }

    EditLibrary lib;
};

TEST_F(ResetEdits, ClearsEditedPhotosOfManagedFoldersAndKeepsEachEditAsTheNewestUndoStep) {
    std::vector<Edit> fifty;
    for (int i = 1; i <= 50; ++i) fifty.push_back(fill(i / 100.0));
    const auto a = edited("one", "a.jpg", 0.6, 0, true, EditHistory{{fill(0.1)}, {fill(0.9)}});
    const auto b = edited("one", "b.jpg", 0.7);
    // The row says the current edit is 0.2 while the photo holds 0.7, so this history no longer
    // belongs to the photo. The reset must drop it instead of adding to it.
    lib.exec("INSERT INTO edit_history VALUES (" + std::to_string(b) + R"(, '{"fill":0.2}', '[{"fill":0.3}]', '[]'))");
    const auto c = edited("two", "c.jpg", 0.8, 0, true, EditHistory{fifty, {}});
    const auto video = edited("one", "v.mp4", 0.5, 1);
    const auto plain = lib.add("one", "u.jpg");
    const auto loose = edited("loose", "l.jpg", 0.5, 0, false);
    // The rotation lives beside the edit in the sidecar entry and must stay.
    auto doc = lib.sidecar_doc("one");
    doc["files"]["a.jpg"]["rotate"] = 90;
    lib.write_sidecar("one", doc);

    // The list mixes in a video, an unedited photo, one from an unmanaged folder, an unknown ID
    // and a repeated one. Those are passed over silently, and the rest are reported once each in
    // the order they were first asked for.
    const auto report = reset({b, a, video, plain, loose, a, c, 9999});
    EXPECT_EQ(report, (EditResetReport{{b, a, c}, {}, {}, {}}));
    for (auto id : {a, b, c}) {
        EXPECT_EQ(lib.media_edit(id), std::nullopt) << id;
        EXPECT_EQ(column("cur", id), std::nullopt) << id;
        EXPECT_EQ(column("future", id), "[]") << id;
    }
    // The cleared edit 0.6 goes to the end of the past, and the redo step 0.9 is dropped.
    EXPECT_EQ(column("past", a), serialize_edit_list({fill(0.1), fill(0.6)}));
    EXPECT_EQ(column("past", b), serialize_edit_list({fill(0.7)}));  // its stale history replaced
    // The past holds at most 50 steps: 0.01 falls off the front and 0.8 joins at the end.
    std::vector<Edit> kept(fifty.begin() + 1, fifty.end());
    kept.push_back(fill(0.8));
    EXPECT_EQ(column("past", c), serialize_edit_list(kept));  // still 50, the oldest gone
    EXPECT_TRUE(lib.media_edit(video) && lib.media_edit(loose));

    // b.jpg held nothing but its edit, so its whole entry goes, while a.jpg keeps its rotation and
    // the video its edit.
    EXPECT_EQ(lib.sidecar_doc("one")["files"], json::parse(R"({"a.jpg":{"rotate":90},"v.mp4":{"edit":{"fill":0.5}}})"));
    // c.jpg was the only entry of this folder, so the sidecar itself disappears and the stored
    // modification time is cleared with it.
    EXPECT_TRUE(lib.sidecar_doc("two").is_null());
    EXPECT_EQ(lib.text("SELECT sidecar_mtime FROM folder WHERE path = '" + lib.folder("two") + "'"), std::nullopt);
    // One undo brings the cleared edit back.
    EXPECT_EQ(read_edit_history(lib.paths(), a)->past.back(), fill(0.6));
}

TEST_F(ResetEdits, NothingEligibleWritesNothing) {
    const auto video = edited("one", "v.mp4", 0.5, 1);
    const auto plain = lib.add("two", "u.jpg");
    const auto loose = edited("loose", "l.jpg", 0.5, 0, false);
    const auto before = lib.sidecar_doc("one");
    // An empty list and a list without a single eligible photo must both end in an empty report
    // and not in an error.
    for (const auto& ids : std::vector<std::vector<std::int64_t>>{{}, {video, plain, loose, 4242}})
        EXPECT_EQ(reset(ids), EditResetReport{});
    EXPECT_EQ(lib.sidecar_doc("one"), before);
    EXPECT_TRUE(lib.sidecar_doc("two").is_null());
}

TEST_F(ResetEdits, AFolderThatFailsCostsOnlyItself) {
    const auto a = edited("one", "a.jpg", 0.3);
    const auto b = edited("two", "b.jpg", 0.4);
    const auto c = edited("three", "c.jpg", 0.5, 0, true, EditHistory{{fill(0.1)}, {}});
    // With a plain file where the folder was, no sidecar can be written there. Photo a therefore
    // keeps its edit in the database too, since the sidecar comes before the transaction.
    lib.replace_folder_with_file("one");  // its sidecar cannot be rewritten
    // Folder three's current history is damaged: it is not touched at all.
    lib.exec("UPDATE edit_history SET past = 'not a list' WHERE media_id = " + std::to_string(c));

    const auto report = reset({a, b, c});
    EXPECT_EQ(report.reset, std::vector<std::int64_t>{b});
    // Failed folders are expected in path order, whatever the order of the IDs. They appear as
    // bare paths without a reason.
    auto failed = std::vector<std::string>{lib.folder("one"), lib.folder("three")};
    std::sort(failed.begin(), failed.end());
    EXPECT_EQ(report.failed, failed);
    EXPECT_TRUE(report.recovered.empty() && report.needs_rescan.empty());
    EXPECT_EQ(lib.media_edit(a), R"({"fill":0.3})");
    EXPECT_EQ(lib.media_edit(b), std::nullopt);
    EXPECT_EQ(lib.media_edit(c), R"({"fill":0.5})");
    // The damaged history is noticed before the sidecar is rewritten, so there is nothing to put
    // back.
    EXPECT_EQ(lib.sidecar_edit("three", "c.jpg"), json::parse(R"({"fill":0.5})"));
}

TEST_F(ResetEdits, ARefusedTransactionPutsTheFoldersSidecarBack) {
    const auto a = edited("one", "a.jpg", 0.3);
    const auto b = edited("two", "b.jpg", 0.4);
    // The trigger refuses only the update of this one photo. By then the folder's sidecar has
    // already been rewritten, so the failure has to be undone on disk, and folder two still goes
    // through.
    lib.exec("CREATE TRIGGER refuse BEFORE UPDATE OF edit ON media WHEN OLD.id = " + std::to_string(a) +
             " BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    const auto report = reset({a, b});
    // A folder whose sidecar was put back is listed under recovered, with the reason after its
    // path, and not under failed.
    EXPECT_EQ(report, (EditResetReport{{b}, {}, {lib.folder("one") + ": refused by test"}, {}}));
    EXPECT_EQ(lib.media_edit(a), R"({"fill":0.3})");
    EXPECT_EQ(lib.sidecar_edit("one", "a.jpg"), json::parse(R"({"fill":0.3})"));
}

// The scanner changes a photo's edit between the preparation and the folder's transaction; the
// guard catches it, and the sidecar is put back, or reported when that fails too.
class ChangedMeanwhile : public ResetEdits, public ::testing::WithParamInterface<bool> {};

TEST_P(ChangedMeanwhile, EndsInRecoveredOrNeedsRescan) {
    const bool restore_fails = GetParam();
    const auto a = edited("one", "a.jpg", 0.3);
    auto scan = lib.open();
    // This takes SQLite's write lock. The reset can still read, prepare and rewrite the sidecar,
    // but its own transaction has to wait until the commit below.
    ASSERT_TRUE(scan.exec("BEGIN IMMEDIATE").ok());
    auto pending = std::async(std::launch::async, [&] { return reset_edits(lib.paths().library_db, {a}); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The missing sidecar is the sign that the reset is past its preparation and has 0.3 in hand
    // as the edit it expects to clear.
    while (!lib.sidecar_doc("one").is_null()) {  // the sidecar's only entry is cleared: it goes
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // This has to happen before the commit, while the reset is still held up, so that the folder
    // is already unusable when it tries to put the sidecar back.
    if (restore_fails) lib.replace_folder_with_file("one");
    // The edit goes from 0.3 to 0.9 behind the reset's back. Once the lock is free, the guard
    // compares and finds the difference.
    ASSERT_TRUE(scan.exec("UPDATE media SET edit = '{\"fill\":0.9}' WHERE id = " + std::to_string(a)).ok());
    ASSERT_TRUE(scan.exec("COMMIT").ok());

    auto report = pending.get();
    ASSERT_TRUE(report.ok()) << report.error();
    const std::string changed = "The edit state for photo ID " + std::to_string(a) + " changed during the scan.";
    if (restore_fails) {
        // When the sidecar cannot be put back, only the folder is named, because disk and database
        // may now disagree until a scan.
        EXPECT_EQ(*report, (EditResetReport{{}, {}, {}, {lib.folder("one")}}));
    } else {
        EXPECT_EQ(*report, (EditResetReport{{}, {}, {lib.folder("one") + ": " + changed}, {}}));
        EXPECT_EQ(lib.sidecar_edit("one", "a.jpg"), json::parse(R"({"fill":0.3})"));
    }
    // The scanner's newer edit wins in both cases, and no undo step is left behind by the
    // abandoned transaction.
    EXPECT_EQ(lib.media_edit(a), R"({"fill":0.9})");
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM edit_history"), 0);
}

// The two values get suites of their own, so the test name tells which outcome failed.
INSTANTIATE_TEST_SUITE_P(RestoreWorks, ChangedMeanwhile, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(RestoreFails, ChangedMeanwhile, ::testing::Values(true));

// IDs keep their order and are not sorted, quotes inside a message are escaped, and an empty list
// is still written as [].
TEST(ResetReport, WritesItsFourListsInOrder) {
    EXPECT_EQ(reset_report_json({{3, 1}, {"/a"}, {"/b: x \"y\""}, {}}),
              R"({"reset":[3,1],"failed":["/a"],"recovered":["/b: x \"y\""],"needs_rescan":[]})");
}

}  // namespace
}  // namespace kestil::edit
