// execute_duplicate_action over a real library and real folders: rows read and checked before
// anything changes, exclusion marks written and put back after a failure, rows removed with their
// copies promoted, removals recorded for running scans; and the pruning of the review's groups.
#include "indexer/duplicates/action_execution.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "indexer/duplicates/group_pruning.h"
#include "indexer/scan/recently_removed.h"
#include "tests/indexer/duplicates/review_fixture.h"
#include "userdata/sidecar/atomic_write.h"
#include "userdata/sidecar/format.h"
#include "userdata/writers/edit_operation_lock.h"

namespace kestil::duplicates {
namespace {

using nlohmann::json;
using testing::ReviewFixture;
namespace fs = std::filesystem;
using Ids = std::vector<std::int64_t>;

// Folders a {1 p.jpg, 2 q.jpg} and b {3 r.jpg, 4 and 5: copies of 1}.
struct SmallLibrary {
    // Rows 1 and 2 share folder a while 3, 4 and 5 lie in b, so one call can touch two sidecars,
    // and removing row 1 leaves two copies without their original.
    void build() {
        a = f.folder("a");
        b = f.folder("b");
        f.file(1, a, "p.jpg", "one");
        f.file(2, a, "q.jpg", "two");
        f.file(3, b, "r.jpg", "three");
        testing::MediaSpec copy;
        copy.duplicate_of = 1;
        // Row 5 goes in before row 4, so a promotion that followed the order of insertion would
        // pick 5, where the trash test expects 4.
        f.file(5, b, "p copy.jpg", "one", copy);
        f.file(4, b, "p again.jpg", "one", copy);
        f.lib().add_thumb(1, 1);
        f.lib().add_thumb(2, 1);
    }
    // Sorted by id, so the tests can compare the result with a plain list whatever order the rows
    // were added in.
    std::vector<std::int64_t> ids() {
        std::vector<std::int64_t> out;
        auto st = f.lib().lib().prepare("SELECT id FROM media ORDER BY id");
        while (*st->step() == db::Step::Row) out.push_back(st->column_int(0));
        return out;
    }
    // Gives nullopt for a row whose duplicate_of is NULL, which is how a promoted copy shows. The
    // step's result is dropped, so ask only for ids that exist.
    std::optional<std::int64_t> link_of(std::int64_t id) {
        auto st = f.lib().lib().prepare("SELECT duplicate_of FROM media WHERE id=?1");
        st->bind(1, id);
        (void)st->step();
        return st->column_opt_int(0);
    }
    // Takes a folder relative to the fixture's root, not a file. A sidecar that cannot be opened
    // comes back as JSON null, so is_null() stands for "none there"; one that opens but is not
    // JSON makes the parse throw.
    json sidecar(const std::string& rel) {
        std::ifstream in(sidecar::sidecar_path(f.path(rel)));
        if (!in) return nullptr;
        return json::parse(in);
    }
    void write_sidecar(const std::string& rel, const json& doc) {
        // The stream is a temporary, flushed and closed at the end of the statement, so the file
        // is complete before the action reads it.
        std::ofstream(sidecar::sidecar_path(f.path(rel))) << doc.dump();
    }
    DuplicateResult<Ids> run(const Ids& ids, DuplicateActionKind mode) {
        return execute_duplicate_action(f.lib().paths(), ids, mode);
    }

    ReviewFixture f;
    std::int64_t a = 0, b = 0;
};

// The library is a base and not a part of the fixture class, so the tests that run a table of
// cases can also build a fresh SmallLibrary for each case.
class Execution : public ::testing::Test, protected SmallLibrary {
protected:
    void SetUp() override { build(); }
};

TEST_F(Execution, BadIdListsAreRefusedBeforeAnyLockIsTaken) {
    // Another thread holds the lock meanwhile: a call that took it would never return.
    std::promise<void> taken, done;
    std::thread holder([&] {
        // The guard lives until the lambda ends, that is until done is set.
        auto guard = edit_operation_lock().lock();
        taken.set_value();
        done.get_future().wait();
    });
    // Without this wait the calls below could run before the other thread has the lock, and the
    // test would prove nothing.
    taken.get_future().wait();
    // An empty list is a success and not an invalid selection, and it needs no lock either.
    EXPECT_TRUE(run({}, DuplicateActionKind::trash).ok());
    for (const Ids& bad : {Ids{5, 5}, Ids{0}, Ids{-3, 2}}) {
        auto r = run(bad, DuplicateActionKind::exclude);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, DuplicateErrorKind::InvalidSelection);
        EXPECT_EQ(r.error().message, kInvalidRemovalIdsText);
    }
    // Must come before the join: the holder waits for it, and the join would otherwise never end.
    done.set_value();
    holder.join();
    EXPECT_EQ(ids(), (Ids{1, 2, 3, 4, 5}));
}

// The child's exit code carries the verdict: 0 only if the call fails with the Database kind and
// the expected text and all five rows are still there, 1 otherwise. The parent sees nothing else
// of the child.
TEST_F(Execution, APoisonedEditLockFailsAsADatabaseProblem) {
    // Poisoning is for good; the child process keeps it to itself.
    EXPECT_EXIT(
        {
            edit_operation_lock().poison();
            auto r = run({2}, DuplicateActionKind::trash);
            std::exit(!r.ok() && r.error().kind == DuplicateErrorKind::Database &&
                              r.error().message == kEditLockUnavailableText && ids().size() == 5
                          ? 0
                          : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Execution, ARowThatCannotBeActedOnChangesNothing) {
    // Folder 9 exists on disk and in the library but has managed=0, so row 6 is refused for that
    // alone.
    f.lib().exec("INSERT INTO folder(id, path, name, sort_key, managed) VALUES (9, '" + f.path("c") + "', 'c', '', 0)");
    fs::create_directories(f.path("c"));
    f.file(6, 9, "outside.jpg", "six");
    f.row(7, a, "../escape.jpg", 3);
    // Each case puts the good row 2 ahead of the bad one. An action that worked row by row would
    // have removed or marked row 2 before meeting the error, and the checks after the loop would
    // show it.
    struct Case {
        Ids ids;
        DuplicateErrorKind kind;
        std::string message;
    } cases[] = {
        {{2, 99}, DuplicateErrorKind::StaleItem, "ライブラリ項目がありません (id=99)"},
        {{2, 6}, DuplicateErrorKind::StaleItem, "管理対象外の項目です (id=6)"},
        {{2, 7}, DuplicateErrorKind::UnsafePath, "ファイル名が不正です"},
    };
    for (const auto& c : cases) {
        for (auto mode : {DuplicateActionKind::trash, DuplicateActionKind::exclude}) {
            auto r = run(c.ids, mode);
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().kind, c.kind);
            EXPECT_EQ(r.error().message, c.message);
        }
    }
    EXPECT_EQ(ids(), (Ids{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(sidecar("a").is_null()) << "no sidecar was written";
}

TEST_F(Execution, TrashModeRemovesTheRowsAndPromotesTheFirstRemainingCopy) {
    auto r = run({1, 2}, DuplicateActionKind::trash);
    // Rows 4 and 5 both pointed at 1. With 1 gone, 4 becomes the original with no link, 5 is
    // pointed at 4, and the result lists just the promoted id.
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, (Ids{4}));
    EXPECT_EQ(ids(), (Ids{3, 4, 5}));
    EXPECT_EQ(link_of(4), std::nullopt);
    EXPECT_EQ(link_of(5), 4);
    // The thumbnails are reached through a connection of their own, and the two that build() added
    // belong to the removed rows 1 and 2.
    EXPECT_EQ(f.lib().thumbs().query_int("SELECT COUNT(*) FROM thumb").value(), 0);
    // A scan that listed the folder before the removal does not bring a gone file back.
    fs::remove(f.path("a/q.jpg"));
    auto* registry = indexer::recently_removed_files();
    ASSERT_NE(registry, nullptr);
    EXPECT_TRUE(registry->matches(f.path("a/q.jpg"), 3, 1000, std::nullopt));
    // Trash mode writes no exclusion marks.
    EXPECT_TRUE(sidecar("a").is_null());
}

TEST_F(Execution, ExcludeModeMarksEachFileInItsSidecarAndKeepsTheEntriesOtherKeys) {
    write_sidecar("a", {{"version", 1}, {"files", {{"p.jpg", {{"rating", 3}}}, {"other.jpg", {{"rating", 2}}}}}});
    // The ids alternate between folders a, b and a, so the marks for one folder must come together
    // even when its rows are not next to each other in the call.
    auto r = run({1, 3, 2}, DuplicateActionKind::exclude);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(ids(), (Ids{4, 5}));
    const json a_doc = sidecar("a");
    // The mark is merged into the entry that was there: the rating stays, and other.jpg, which is
    // not in the call, is left as it was.
    EXPECT_EQ(a_doc["files"]["p.jpg"], (json{{"library_excluded", true}, {"rating", 3}}));
    EXPECT_EQ(a_doc["files"]["q.jpg"], (json{{"library_excluded", true}}));
    EXPECT_EQ(a_doc["files"]["other.jpg"], (json{{"rating", 2}}));
    EXPECT_EQ(sidecar("b")["files"]["r.jpg"], (json{{"library_excluded", true}}));
    // Excluding takes files out of the library, not off the disk.
    EXPECT_TRUE(fs::exists(f.path("a/p.jpg")) && fs::exists(f.path("b/r.jpg")));
}

TEST_F(Execution, AFolderThatIsGoneIsNotMarkedAndItsRowsStillGo) {
    // Rows 4 and 5 lose their files too, but they are not in the call and so stay in the library.
    fs::remove_all(f.path("b"));
    auto r = run({1, 2, 3}, DuplicateActionKind::exclude);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(ids(), (Ids{4, 5}));
    EXPECT_EQ(sidecar("a")["files"], (json{{"p.jpg", {{"library_excluded", true}}}, {"q.jpg", {{"library_excluded", true}}}}));
    EXPECT_FALSE(fs::exists(f.path("b"))) << "nothing is made in its place";
}

// A folder that is there but holds none of the call's files any more needs no mark: when its sidecar
// cannot be read or written, it is passed over and its rows go all the same, while the marks of the
// other folders are written.
TEST_F(Execution, AFolderWhoseFilesAreGoneIsPassedOverWhenItsSidecarFails) {
    struct Case {
        const char* name;
        std::function<void(SmallLibrary&)> breakage;
    } cases[] = {
        {"a sidecar that is not JSON", [](SmallLibrary& t) { std::ofstream(sidecar::sidecar_path(t.f.path("b"))) << "{"; }},
        {"a folder in the sidecar's place",
         [](SmallLibrary& t) { fs::create_directory(sidecar::sidecar_path(t.f.path("b"))); }},
        {"a sidecar that cannot be written",
         [](SmallLibrary& t) { t.write_sidecar("b", {{"version", 1}, {"files", {{"keep.jpg", {{"rating", 2}}}}}}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own library, since the breakage and the removed rows would otherwise
        // carry over to the next.
        SmallLibrary t;
        t.build();
        c.breakage(t);
        // Only r.jpg goes. The files of rows 4 and 5 stay in b, so the folder still exists and
        // this is not the case of a missing folder.
        fs::remove(t.f.path("b/r.jpg"));
        // The lambda below holds this string by reference, so it has to be declared before the
        // hook and outlive it.
        const std::string b_sidecar = sidecar::sidecar_path(t.f.path("b"));
        // Every temporary file of folder b is named inside a folder that does not exist.
        sidecar::ScopedTempPathForTesting blocked([&](const std::string& target) {
            return target == b_sidecar ? t.f.path("b/missing/x.tmp") : target + ".test.tmp";
        });
        auto r = t.run({1, 3}, DuplicateActionKind::exclude);
        if (!r.ok()) {
            // Records the failure and moves on instead of leaving the test, so the other cases
            // still run.
            ADD_FAILURE() << r.error().message;
            continue;
        }
        EXPECT_EQ(t.ids(), (Ids{2, 4, 5}));
        EXPECT_EQ(t.sidecar("a")["files"], (json{{"p.jpg", {{"library_excluded", true}}}}));
    }
}

// Whatever fails after the first mark, every name ends as it was: marked before, still marked;
// marked by the call, unmarked; and no row is removed.
TEST_F(Execution, AFailedExclusionPutsTheMarksBackAndRemovesNoRow) {
    struct Case {
        const char* name;
        std::function<void(SmallLibrary&)> breakage;
        DuplicateErrorKind kind;
    } cases[] = {
        {"a sidecar that is not JSON", [](SmallLibrary& t) { std::ofstream(sidecar::sidecar_path(t.f.path("b"))) << "{"; },
         DuplicateErrorKind::Sidecar},
        {"a sidecar that cannot be replaced",
         [](SmallLibrary& t) { fs::create_directory(sidecar::sidecar_path(t.f.path("b"))); }, DuplicateErrorKind::Sidecar},
        {"the row removal",
         [](SmallLibrary& t) {
             // RAISE(ABORT) makes the DELETE itself fail. Both sidecars can be written in this
             // case, so the error comes from the database.
             t.f.lib().exec("CREATE TRIGGER no_delete BEFORE DELETE ON media BEGIN SELECT RAISE(ABORT, 'kept'); END");
         },
         DuplicateErrorKind::Database},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmallLibrary t;
        t.build();
        // p.jpg carries its mark before the call and q.jpg does not, so the undo has to tell the
        // two apart; clearing every mark would lose the older one.
        t.write_sidecar("a", {{"version", 1}, {"files", {{"p.jpg", {{"library_excluded", true}, {"rating", 3}}}}}});
        c.breakage(t);
        // Here r.jpg is still on disk, so a failing sidecar in b fails the whole call instead of
        // being passed over.
        auto r = t.run({1, 2, 3}, DuplicateActionKind::exclude);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, c.kind) << r.error().message;
        EXPECT_EQ(t.ids(), (Ids{1, 2, 3, 4, 5}));
        // The whole "files" object is compared: q.jpg must have no entry at all, not an empty one
        // or a mark set to false.
        EXPECT_EQ(t.sidecar("a")["files"], (json{{"p.jpg", {{"library_excluded", true}, {"rating", 3}}}}));
    }
}

TEST_F(Execution, TwoRowsOfOneFolderReachedTwoWaysAreMarkedOnce) {
    // Folder row 8 spells folder a as b/../a, so rows 1 and 6 have different folder ids and paths
    // but name the same p.jpg.
    f.lib().exec("INSERT INTO folder(id, path, name, sort_key) VALUES (8, '" + f.path("b/../a") + "', 'a', '')");
    f.row(6, 8, "p.jpg", 3);
    auto r = run({1, 6}, DuplicateActionKind::exclude);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(sidecar("a")["files"], (json{{"p.jpg", {{"library_excluded", true}}}}));
}

TEST(GroupPruning, HandledItemsLeaveTheirGroupsAndGroupsOfOneGo) {
    DuplicateReviewState state;
    // The first id becomes the keeper, so the list must not be empty.
    auto g = [](std::vector<std::int64_t> ids) {
        DuplicateGroup group;
        for (auto id : ids) {
            DuplicateItem i;
            i.id = id;
            group.items.push_back(i);
        }
        group.keep_id = ids.front();
        return group;
    };
    {
        // The inner braces release the lock before the pruning is called, which has to reach the
        // same fields.
        auto fields = state.review.lock();
        fields->groups = {g({1, 2, 3}), g({10, 11}), g({20, 21, 22})};
        fields->phase = ReviewPhase::done;
        fields->busy = true;
        fields->counters.group_count = 3;
    }
    // Traced through: {1, 2, 3} loses 2 and stays as {1, 3}; {10, 11} loses 11 and {20, 21, 22}
    // loses 21 and 22, which leaves one item in each, so both groups go.
    auto left = prune_trashed_from_groups(state, {2, 11, 21, 22});
    EXPECT_EQ(testing::group_ids(left), (std::vector<std::vector<std::int64_t>>{{1, 3}}));
    auto fields = state.review.lock();
    EXPECT_EQ(fields->groups, left);
    // The stored count follows the groups from 3 down to 1, and busy is cleared while the phase
    // stays done.
    EXPECT_EQ(fields->counters.group_count, 1u);
    EXPECT_EQ(fields->phase, ReviewPhase::done);
    EXPECT_FALSE(fields->busy);
}

}  // namespace
}  // namespace kestil::duplicates
