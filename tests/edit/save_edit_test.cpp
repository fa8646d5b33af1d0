// Saving an edit on a temporary library: the sidecar first, then the rows and the history in one
// transaction; a sidecar that cannot be written, a transaction refused by a trigger, an edit changed
// by another writer meanwhile, and a sidecar that cannot be put back either.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "common/i18n.h"
#include "edit/history/read_history.h"
#include "edit/model/edit_reader.h"
#include "edit/model/edit_writer.h"
#include "edit/save/save_edit.h"
#include "tests/edit/support/edit_library.h"
#include "userdata/sidecar/update.h"
#include "userdata/writers/edit_operation_lock.h"

namespace kestil::edit {
namespace {

using nlohmann::json;
using testing::EditLibrary;

// Runs save_edit against a temporary library and checks the three stores an edit reaches: the
// media row, the folder's sidecar and the edit_history row. A test saves through the fixture's
// helper, then reads the stores back over separate connections. Failures are provoked from
// outside, for example by a folder swapped for a plain file, a trigger that aborts the update, or
// a second connection that holds the write reservation. The tests that hold it depend on order:
// reserve, start the save on another thread, wait for its sidecar, change the row, commit, then
// collect the result.
Edit fill(double v) {
    Edit e;
    e.fill = v;
    return e;
}

// past runs from oldest to newest and future from nearest to farthest, the order the fifty-entry
// limit relies on. Leaving out future means there is nothing to redo.
EditHistory history_of(std::vector<Edit> past, std::vector<Edit> future = {}) {
    return EditHistory{std::move(past), std::move(future)};
}

// Keeps library.db's write reservation (as a scan's transaction would) until released.
class HeldWriteReservation {
public:
    // IMMEDIATE takes the write reservation at once. A plain BEGIN would wait for the first write,
    // and a save running meanwhile could commit before it.
    explicit HeldWriteReservation(const EditLibrary& lib) : conn_(lib.open()) {
        if (auto r = conn_.exec("BEGIN IMMEDIATE"); !r) throw std::runtime_error(r.error().message);
    }
    void exec(const std::string& sql) {
        if (auto r = conn_.exec(sql); !r) throw std::runtime_error(r.error().message);
    }
    void commit() { exec("COMMIT"); }

private:
    // The transaction belongs to this one connection, so the BEGIN, the change and the COMMIT must
    // all go through it.
    db::Connection conn_;
};

// Waits until the sidecar entry's edit is `expected` (the save has written it and now waits for
// the database).
void wait_for_sidecar_edit(const EditLibrary& lib, const std::string& folder, const std::string& file,
                           const json& expected) {
    // The steady clock keeps the limit at twenty seconds even if the system time is changed.
    // ASSERT_LT leaves only this helper when it fails; the calling test goes on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (lib.sidecar_edit(folder, file) != expected) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the save never wrote its sidecar";
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

class SaveEdit : public ::testing::Test {
protected:
    // The expected error texts are in English, so the locale is set before each test.
    void SetUp() override { ASSERT_TRUE(i18n::set_locale("en").ok()); }
    void TearDown() override { (void)i18n::set_locale("ja"); }

    // Leaving out h is not the same as passing an empty EditHistory: the first keeps the stored
    // history row, the second deletes it. A successful result lists the folders whose sidecar
    // could not be written, so an empty list means none failed.
    Result<std::vector<std::string>> save(std::int64_t id, const Edit& e,
                                          const std::optional<EditHistory>& h = std::nullopt) {
        return save_edit(lib.paths(), id, e, h);
    }
    std::optional<std::string> folder_time(const std::string& name) {
        return lib.text("SELECT sidecar_mtime FROM folder WHERE path = '" + lib.folder(name) + "'");
    }

    // GoogleTest builds a new fixture for each test, so rows, triggers and moved folders never
    // carry over.
    EditLibrary lib;
};

TEST_F(SaveEdit, WritesTheNormalisedEditToSidecarRowAndHistory) {
    const auto a = lib.add("one", "a.jpg");
    // A rating is already there, so the save has to merge its edit into an existing document.
    lib.write_sidecar("one", {{"files", {{"a.jpg", {{"rating", 3}}}}}, {"version", 1}});
    Edit e;
    e.crop = Crop{0.1, 0.1, 0.9, 0.9};
    e.fill = 0.2;
    e.sharpen = 3;  // clamped to 1
    Edit older = fill(0.5);
    older.sharpen = 3;  // history entries are stored as sent

    auto r = save(a, e, history_of({older}, {fill(0.7)}));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->empty());

    // The row is compared as exact text, so field order and the decimal point in 1.0 count. The
    // sidecar is compared as parsed JSON, where layout does not.
    const std::string stored = R"({"crop":[0.1,0.1,0.9,0.9],"fill":0.2,"sharpen":1.0})";
    EXPECT_EQ(lib.media_edit(a), stored);
    EXPECT_EQ(lib.sidecar_edit("one", "a.jpg"), json::parse(stored));
    EXPECT_EQ(lib.sidecar_doc("one")["files"]["a.jpg"]["rating"], 3);  // other members untouched
    // The recorded time must match the file's own, because a scan that finds them equal does not
    // read the sidecar again.
    EXPECT_EQ(folder_time("one"), std::to_string(*sidecar::sidecar_mtime_ms(lib.folder("one"))));
    EXPECT_EQ(lib.text("SELECT cur FROM edit_history WHERE media_id = " + std::to_string(a)), stored);
    EXPECT_EQ(lib.text("SELECT past FROM edit_history"), R"([{"fill":0.5,"sharpen":3.0}])");
    EXPECT_EQ(lib.text("SELECT future FROM edit_history"), R"([{"fill":0.7}])");

    auto h = read_edit_history(lib.paths(), a);
    ASSERT_TRUE(h.ok()) << h.error();
    EXPECT_EQ(*h, history_of({older}, {fill(0.7)}));
}

TEST_F(SaveEdit, AnEditThatNormalisesToNothingStoresNull) {
    const auto a = lib.add("one", "a.jpg");
    ASSERT_TRUE(save(a, fill(0.4)).ok());
    ASSERT_TRUE(lib.sidecar_doc("one").is_object());
    // A full-frame crop and a colour of all ones change nothing, so both are dropped. The fill of
    // 0.4 goes too, since a save replaces the whole edit and does not merge fields.
    Edit identity;
    identity.crop = Crop{0, 0, 1, 1};
    identity.color = Rgb{1, 1, 1};
    auto r = save(a, identity, history_of({fill(0.4)}));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(lib.media_edit(a), std::nullopt);
    EXPECT_TRUE(lib.sidecar_doc("one").is_null());  // its only member gone, the sidecar with it
    EXPECT_EQ(folder_time("one"), std::nullopt);
    // The history outlives the edit: a NULL cur matches the row's NULL edit, so the undo state is
    // still readable.
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM edit_history WHERE cur IS NULL"), 1);
    EXPECT_EQ(read_edit_history(lib.paths(), a)->past, std::vector<Edit>{fill(0.4)});
}

TEST_F(SaveEdit, AnUnknownIdSucceedsAndChangesNothing) {
    const auto a = lib.add("one", "a.jpg");
    auto r = save(a + 100, fill(0.3), history_of({fill(0.1)}));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->empty());
    EXPECT_TRUE(lib.sidecar_doc("one").is_null());
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM edit_history"), 0);
}

TEST_F(SaveEdit, HistoryKeepsTheNewestFiftyUndoAndNearestFiftyRedoStates) {
    const auto a = lib.add("one", "a.jpg");
    std::vector<Edit> sixty;
    // The fills run from 0.01 to 0.60 and all differ, so the comparison shows which end was cut.
    for (int i = 1; i <= 60; ++i) sixty.push_back(fill(i / 100.0));
    ASSERT_TRUE(save(a, fill(0.9), history_of(sixty, sixty)).ok());
    auto h = read_edit_history(lib.paths(), a);
    ASSERT_TRUE(h.ok()) << h.error();
    // Each list loses the ten states farthest from the current edit: past from its front, future
    // from its back.
    EXPECT_EQ(h->past, std::vector<Edit>(sixty.begin() + 10, sixty.end()));   // entries 11 to 60
    EXPECT_EQ(h->future, std::vector<Edit>(sixty.begin(), sixty.begin() + 50));  // entries 1 to 50

    // Without a history the row is left alone, and stops counting once the edit differs.
    ASSERT_TRUE(save(a, fill(0.8)).ok());
    // The row is still stored, but its cur is the fill of 0.9 while the photo now has 0.8, so the
    // reader returns an empty history.
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM edit_history"), 1);
    EXPECT_EQ(*read_edit_history(lib.paths(), a), EditHistory{});
    // Two empty lists delete the row.
    ASSERT_TRUE(save(a, fill(0.8), EditHistory{}).ok());
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM edit_history"), 0);
}

TEST_F(SaveEdit, ASidecarThatCannotBeWrittenLeavesTheEditInTheDatabaseAlone) {
    const auto a = lib.add("one", "a.jpg");
    lib.exec("UPDATE folder SET sidecar_mtime = 123");
    lib.replace_folder_with_file("one");
    auto r = save(a, fill(0.3), history_of({fill(0.1)}));
    ASSERT_TRUE(r.ok()) << r.error();
    // The save still counts as a success; the returned folder tells the caller which sidecar is
    // behind.
    EXPECT_EQ(*r, std::vector<std::string>{lib.folder("one")});
    EXPECT_EQ(lib.media_edit(a), R"({"fill":0.3})");
    EXPECT_EQ(folder_time("one"), "123");  // the next scan reads the sidecar again
    EXPECT_EQ(read_edit_history(lib.paths(), a)->past, std::vector<Edit>{fill(0.1)});
}

TEST_F(SaveEdit, ARefusedTransactionPutsTheSidecarsPreviousEditBack) {
    const auto a = lib.add("one", "a.jpg");
    ASSERT_TRUE(save(a, fill(0.2), history_of({fill(0.1)})).ok());
    const auto time_before = folder_time("one");
    // The trigger fires only when the edit column is updated, by which time the sidecar has been
    // written. That forces the put-back path, and the RAISE text becomes the save's error.
    lib.exec("CREATE TRIGGER refuse BEFORE UPDATE OF edit ON media BEGIN SELECT RAISE(ABORT, 'refused by test'); END");

    auto r = save(a, fill(0.6), history_of({fill(0.1), fill(0.2)}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "refused by test");
    EXPECT_EQ(lib.media_edit(a), R"({"fill":0.2})");
    EXPECT_EQ(lib.sidecar_edit("one", "a.jpg"), json::parse(R"({"fill":0.2})"));
    EXPECT_EQ(folder_time("one"), time_before);
    EXPECT_EQ(read_edit_history(lib.paths(), a)->past, std::vector<Edit>{fill(0.1)});

    // With the sidecar unwritable too, the database error is the answer and nothing is restored.
    lib.replace_folder_with_file("one");
    r = save(a, fill(0.7));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "refused by test");
}

TEST_F(SaveEdit, AnEditChangedByAnotherWriterMeanwhileIsNotOverwritten) {
    const auto a = lib.add("one", "a.jpg");
    ASSERT_TRUE(save(a, fill(0.2)).ok());
    HeldWriteReservation scan(lib);  // the save reads, writes its sidecar, then waits for this
    // The save needs its own thread, because it blocks on the reservation that this thread gives
    // up only at the commit below.
    auto pending = std::async(std::launch::async, [&] { return save(a, fill(0.6), history_of({fill(0.2)})); });
    // Once the sidecar shows 0.6, the save has already read 0.2 from the row. Changing the row
    // sooner would let the save read 0.9 as its starting point, and there would be no conflict.
    wait_for_sidecar_edit(lib, "one", "a.jpg", json::parse(R"({"fill":0.6})"));
    scan.exec("UPDATE media SET edit = '{\"fill\":0.9}' WHERE id = " + std::to_string(a));
    scan.commit();

    auto r = pending.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "photo changed before edit could be saved");
    EXPECT_EQ(lib.media_edit(a), R"({"fill":0.9})");
    // The sidecar returns to the 0.2 it held before the save, not to the other writer's 0.9.
    EXPECT_EQ(lib.sidecar_edit("one", "a.jpg"), json::parse(R"({"fill":0.2})"));
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM edit_history"), 0);
}

TEST_F(SaveEdit, ASidecarThatCannotBePutBackIsReportedWithItsOwnError) {
    const auto a = lib.add("one", "a.jpg");
    ASSERT_TRUE(save(a, fill(0.2)).ok());
    HeldWriteReservation scan(lib);
    auto pending = std::async(std::launch::async, [&] { return save(a, fill(0.6)); });
    wait_for_sidecar_edit(lib, "one", "a.jpg", json::parse(R"({"fill":0.6})"));
    // The folder may move only after the sidecar has been written. Moved earlier, it would be the
    // unwritable case, with nothing to put back.
    lib.replace_folder_with_file("one");
    scan.exec("UPDATE media SET edit = NULL WHERE id = " + std::to_string(a));
    scan.commit();

    auto r = pending.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "The database update failed, and the previous edits could not be restored from the sidecar. "
                         "A rescan is needed (" + lib.folder("one") + "): photo changed before edit could be saved");
    EXPECT_EQ(lib.media_edit(a), std::nullopt);
    // The moved folder's sidecar still holds the new edit: the two stores disagree until a rescan.
    std::ifstream moved(sidecar::sidecar_path(lib.folder("one.moved")));
    EXPECT_EQ(json::parse(moved)["files"]["a.jpg"]["edit"], json::parse(R"({"fill":0.6})"));
}

TEST_F(SaveEdit, APoisonedEditLockRefusesBeforeAnythingIsWritten) {
    const auto a = lib.add("one", "a.jpg");
    // The block runs in a child process, so the poisoned lock cannot reach other tests. The exit
    // code carries the verdict: 0 only if the save failed with that error and both row and sidecar
    // are still empty.
    EXPECT_EXIT(
        {
            edit_operation_lock().poison();
            auto r = save(a, fill(0.3));
            std::exit(!r.ok() && r.error() == "edit operation lock poisoned" && !lib.media_edit(a) &&
                              lib.sidecar_doc("one").is_null()
                          ? 0
                          : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(SaveEdit, VideosAndUnmanagedFoldersSaveTheSameWay) {
    // The third argument is media.kind, 1 for the clip and 0 for the photo; the final false makes
    // the second folder unmanaged.
    const auto clip = lib.add("clips", "c.mp4", 1);
    const auto loose = lib.add("loose", "l.jpg", 0, false);
    Edit trim;
    trim.trim = TrimRange{1, 3};
    ASSERT_TRUE(save(clip, trim).ok());
    ASSERT_TRUE(save(loose, fill(0.5)).ok());
    EXPECT_EQ(lib.media_edit(clip), R"({"trim":[1.0,3.0]})");
    EXPECT_EQ(lib.sidecar_edit("loose", "l.jpg"), json::parse(R"({"fill":0.5})"));
}

}  // namespace
}  // namespace kestil::edit
