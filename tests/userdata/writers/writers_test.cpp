// The rating, star, tag and rotation writers against a temporary library and real folders:
// the sidecar and the rows they change, the folders whose sidecar fails, skipped ids, and the
// failures that must leave library.db unchanged.
#include "userdata/writers/user_data_writers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include <nlohmann/json.hpp>

#include "common/white_space.h"
#include "library/schema.h"
#include "tests/support/media_library.h"
#include "tests/userdata/sidecar/files.h"
#include "userdata/sidecar/update.h"
#include "userdata/writers/edit_operation_lock.h"
#include "userdata/writers/user_data_write.h"

namespace kestil::user_data {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using kestil::testing::MediaLibrary;
using kestil::testing::read_text;
using kestil::testing::sidecar_of;
using kestil::testing::write_text;

// Runs the user-data writers against a library that belongs to one test and then reads back both
// places they change. A test adds media rows with their folders, calls a writer with the library's
// paths, and compares the rows with the sidecar on disk. The database helpers open a connection of
// their own for each query, so they see what a writer has committed, not the state inside its
// transaction. The sidecar helper parses the file again on each call. Several tests first damage a
// row, a folder, a sidecar or a lock to show what a failure leaves behind.
class Library : public ::testing::Test {
protected:
    // A media row in the sub-folder `folder` of the temporary directory (the folder is created).
    std::int64_t add(const std::string& folder, const std::string& name, int kind = 0) {
        // The folder must really exist, because the writers put the sidecar inside it; a test that
        // wants a missing folder removes it afterwards.
        fs::create_directories(folder_path(folder));
        return lib.add_media(folder_path(folder) + "/" + name, kind);
    }
    std::string folder_path(const std::string& folder) const { return lib.dir().file("media/" + folder); }

    // Opening the library takes the library writer lock, so these helpers cannot be used in a
    // process where that lock has been poisoned.
    db::Connection conn() { return std::move(db::open_library_db(lib.paths().library_db)).value(); }
    std::int64_t column(const std::string& sql) { return conn().query_int(sql).value(); }
    std::int64_t media_int(std::int64_t id, const std::string& col) {
        return column("SELECT " + col + " FROM media WHERE id = " + std::to_string(id));
    }
    // Asking for IS NULL gives 1 or 0, which keeps "no sidecar recorded" apart from a recorded
    // time of 0.
    bool sidecar_mtime_null(const std::string& folder) {
        return column("SELECT sidecar_mtime IS NULL FROM folder WHERE path = '" + folder_path(folder) + "'") == 1;
    }
    std::int64_t sidecar_mtime(const std::string& folder) {
        return column("SELECT sidecar_mtime FROM folder WHERE path = '" + folder_path(folder) + "'");
    }
    // A failed ASSERT in a helper returns from the helper only; the calling test is marked as
    // failed but runs on.
    void exec(const std::string& sql) { ASSERT_TRUE(conn().exec(sql).ok()) << sql; }
    std::vector<std::string> tags(std::int64_t id) {
        // The connection is named and declared before the statement, so it outlives the statement
        // that runs on it.
        auto c = conn();
        auto stmt = c.prepare("SELECT name FROM tag WHERE media_id = ?1 ORDER BY name");
        stmt->bind(1, id);
        std::vector<std::string> out;
        while (*stmt->step() == db::Step::Row) out.push_back(stmt->column_text(0));
        return out;
    }
    // The sidecar entry of one file; null when the sidecar or the entry is missing.
    json entry(const std::string& folder, const std::string& name) {
        // A missing file, a missing "files" object and a missing name all give JSON null, so a
        // test can compare with nullptr to say that nothing is stored.
        const auto path = sidecar_of(folder_path(folder));
        if (!fs::exists(path)) return nullptr;
        auto doc = json::parse(read_text(path));
        auto files = doc.find("files");
        if (files == doc.end() || !files->contains(name)) return nullptr;
        return (*files)[name];
    }

    MediaLibrary lib;
};

TEST_F(Library, RatingSetsRowAndSidecarAndZeroRemovesTheKeys) {
    const auto a = add("one", "a.jpg");
    const auto v = add("one", "clip.mp4", 1);
    // The cases run one after another on the same two rows, so each starts from the rating before
    // it: 3, then 5, 1 and 0. Rating 0 has to stay last, because the checks after the loop expect
    // the sidecar to be gone.
    struct Case {
        std::uint8_t rating;
        std::int64_t star;
        json sidecar;
    } cases[] = {
        {3, 1, {{"rating", 3}}},
        {5, 1, {{"rating", 5}}},
        {1, 1, {{"rating", 1}}},
        {0, 0, nullptr},
    };
    for (const auto& c : cases) {
        // The id a is passed twice on purpose: a repeated id must neither fail nor change the
        // result.
        auto failed = update_rating(lib.paths(), {a, v, a}, c.rating);
        ASSERT_TRUE(failed.ok()) << failed.error();
        EXPECT_TRUE(failed->empty());
        for (auto id : {a, v}) {
            EXPECT_EQ(media_int(id, "rating"), c.rating);
            EXPECT_EQ(media_int(id, "star"), c.star);
        }
        // The cast makes a failure print the rating as a number; an 8-bit value would be streamed
        // as a character.
        EXPECT_EQ(entry("one", "a.jpg"), c.sidecar) << int(c.rating);
        EXPECT_EQ(entry("one", "clip.mp4"), c.sidecar) << int(c.rating);
    }
    // Rating 0 left no entry, so the sidecar is gone and the folder records none.
    EXPECT_FALSE(fs::exists(sidecar_of(folder_path("one"))));
    EXPECT_TRUE(sidecar_mtime_null("one"));
}

TEST_F(Library, RatingAboveFiveChangesNothing) {
    const auto a = add("one", "a.jpg");
    ASSERT_TRUE(update_rating(lib.paths(), {a}, 2).ok());
    // 6 is the first value out of range and 255 the largest the type can hold. The rating 2 set
    // beforehand shows that a refused call leaves an existing value alone, in the row and in the
    // sidecar.
    for (std::uint8_t bad : {6, 200, 255}) {
        auto r = update_rating(lib.paths(), {a}, bad);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "rating must be between 0 and 5");
    }
    EXPECT_EQ(media_int(a, "rating"), 2);
    EXPECT_EQ(entry("one", "a.jpg"), json({{"rating", 2}}));
}

TEST_F(Library, StarKeepsOrRaisesTheRatingAndClearingClearsIt) {
    const auto rated = add("one", "rated.jpg");
    const auto plain = add("one", "plain.jpg");
    ASSERT_TRUE(update_rating(lib.paths(), {rated}, 3).ok());

    // Setting the star keeps a rating of 3 and lifts a rating of 0 to 1. The sidecar gets no star
    // key; the rating alone stands for it there.
    auto on = update_star(lib.paths(), {rated, plain}, true);
    ASSERT_TRUE(on.ok()) << on.error();
    EXPECT_EQ(media_int(rated, "rating"), 3);
    EXPECT_EQ(media_int(plain, "rating"), 1);
    EXPECT_EQ(media_int(plain, "star"), 1);
    EXPECT_EQ(entry("one", "rated.jpg"), json({{"rating", 3}}));
    EXPECT_EQ(entry("one", "plain.jpg"), json({{"rating", 1}}));
    // The time recorded in the folder row must equal the sidecar's own modification time, since a
    // scan reads a sidecar back when the two differ.
    const auto recorded = sidecar_mtime("one");
    EXPECT_EQ(recorded, *sidecar::sidecar_mtime_ms(folder_path("one")));

    // Clearing the star also sets the rating to 0, even the 3 that was given separately. Both
    // entries then become empty, so the folder records no sidecar.
    auto off = update_star(lib.paths(), {rated, plain}, false);
    ASSERT_TRUE(off.ok()) << off.error();
    for (auto id : {rated, plain}) {
        EXPECT_EQ(media_int(id, "star"), 0);
        EXPECT_EQ(media_int(id, "rating"), 0);
    }
    EXPECT_EQ(entry("one", "rated.jpg"), nullptr);
    EXPECT_TRUE(sidecar_mtime_null("one"));
}

TEST_F(Library, TagsAreTrimmedAndComparedByteForByte) {
    const auto a = add("one", "a.jpg");
    // U+3000 is the ideographic space, so trimming has to cover Unicode white space and not just
    // ASCII blanks. What is stored is "Beach", with its capital kept.
    ASSERT_TRUE(edit_media_tags(lib.paths(), {a}, "  Beach\u3000", true).ok());
    ASSERT_TRUE(edit_media_tags(lib.paths(), {a}, "beach", true).ok());
    ASSERT_TRUE(edit_media_tags(lib.paths(), {a, a}, "beach", true).ok());  // already there: kept once
    EXPECT_EQ(tags(a), (std::vector<std::string>{"Beach", "beach"}));
    EXPECT_EQ(entry("one", "a.jpg"), json({{"tags", {"Beach", "beach"}}}));

    // Removal is exact as well: taking away "Beach" leaves "beach". Removing a tag the file does
    // not have succeeds and changes nothing.
    ASSERT_TRUE(edit_media_tags(lib.paths(), {a}, "Beach", false).ok());
    EXPECT_EQ(tags(a), (std::vector<std::string>{"beach"}));
    EXPECT_EQ(entry("one", "a.jpg"), json({{"tags", {"beach"}}}));
    ASSERT_TRUE(edit_media_tags(lib.paths(), {a}, "absent", false).ok());
    EXPECT_EQ(tags(a), (std::vector<std::string>{"beach"}));
}

// EXPECT_EXIT runs its block in a child process, so the poisoned lock disappears with the child
// and cannot disturb the tests that follow. The child hands its verdict back through the exit
// code, 0 when the error was "empty tag".
TEST_F(Library, AnEmptyTagIsRefusedBeforeAnyLock) {
    const auto a = add("one", "a.jpg");
    // A poisoned edit lock would answer its own text if the writer took it first.
    EXPECT_EXIT(
        {
            edit_operation_lock().poison();
            auto r = edit_media_tags(lib.paths(), {a}, " \u3000\t", true);
            std::exit(!r.ok() && r.error() == "empty tag" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(tags(a).empty());
}

// The rule adds the two values in 32 bits, brings the sum into 0 to 359, and rounds down to a
// multiple of 90. So 0 + 135 gives 90, 0 - 1 becomes 359 and gives 270, and 180 + 450 = 630
// becomes 270. In the last case min - 1 wraps to max, which is 127 mod 360 and gives 90.
TEST(NextRotation, FollowsTheRotationRule) {
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    struct Case {
        std::int32_t stored, delta;
        std::uint16_t out;
    } cases[] = {
        {0, 90, 90},   {0, -90, 270}, {270, 90, 0},   {90, -90, 0},  {0, 45, 0},     {0, 135, 90},
        {0, -1, 270},  {180, 450, 270}, {450, 0, 90}, {-450, 0, 270}, {359, 1, 0},
        // the 32-bit sum wraps: max + 1 is min, and min mod 360 is -128 -> 232 -> 180
        {kMax, 1, 180}, {kMin, 0, 180}, {kMin, -1, 90},
    };
    for (const auto& c : cases) EXPECT_EQ(next_rotation(c.stored, c.delta), c.out) << c.stored << " " << c.delta;
}

TEST_F(Library, RotationTurnsEachIdOnceFromTheStoredValue) {
    const auto a = add("one", "a.jpg");
    const auto v = add("one", "clip.mov", 1);
    // With a listed twice, 90 is expected and not 180: a repeated id is turned once per call.
    auto r = rotate_media(lib.paths(), {a, a, v}, 90);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(media_int(a, "rotate"), 90);
    EXPECT_EQ(media_int(v, "rotate"), 90);
    EXPECT_EQ(entry("one", "a.jpg"), json({{"rotate", 90}}));
    // Three more turns take a from 90 through 180 and 270 back to 0. Rotation 0 is not stored, so
    // its entry goes, while the clip's entry keeps the sidecar in place.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(rotate_media(lib.paths(), {a}, 90).ok());
    EXPECT_EQ(media_int(a, "rotate"), 0);
    EXPECT_EQ(entry("one", "a.jpg"), nullptr);
    EXPECT_EQ(entry("one", "clip.mov"), json({{"rotate", 90}}));
}

TEST_F(Library, StoredRotationsOutsideTheRuleAreBroughtBackInRange) {
    const auto big = add("one", "big.jpg");
    const auto huge = add("one", "huge.jpg");
    const auto text = add("one", "text.jpg");
    exec("UPDATE media SET rotate = 450 WHERE id = " + std::to_string(big));
    // This is 2^32, which does not fit in 32 bits. Reducing it in 64 bits would leave 256 and so
    // 180; the expected 0 rules that out.
    exec("UPDATE media SET rotate = 4294967296 WHERE id = " + std::to_string(huge));
    // SQLite lets an integer column hold text, so a writer can meet such a value; it counts as 0.
    exec("UPDATE media SET rotate = 'sideways' WHERE id = " + std::to_string(text));
    // A delta of 0 turns nothing but still writes the normalised value, so 450 becomes 90.
    ASSERT_TRUE(rotate_media(lib.paths(), {big, huge, text}, 0).ok());
    EXPECT_EQ(media_int(big, "rotate"), 90);
    EXPECT_EQ(media_int(huge, "rotate"), 0);
    EXPECT_EQ(media_int(text, "rotate"), 0);
    for (auto id : {big, huge, text}) {
        const auto stored = media_int(id, "rotate");
        EXPECT_TRUE(stored == 0 || stored == 90 || stored == 180 || stored == 270);
    }
}

TEST_F(Library, FoldersAreGroupedByFolderIdWithTheirMembersInCallOrder) {
    const auto c1 = add("c", "1.jpg");
    const auto a1 = add("a", "1.jpg");
    const auto b1 = add("b", "1.jpg");
    const auto c2 = add("c", "2.jpg");
    auto connection = conn();
    // Batches come in order of folder id, not of path or first mention. The unknown id 999 is
    // dropped without an error. The repeated c2 stays in its batch, giving 2, 1, 2, so grouping
    // does not remove duplicates.
    auto batches = group_by_folder(connection, {c2, a1, 999, b1, c1, c2});
    ASSERT_TRUE(batches.ok());
    ASSERT_EQ(batches->size(), 3u);
    EXPECT_EQ((*batches)[0].folder_path, folder_path("c"));  // folder c was recorded first
    EXPECT_EQ((*batches)[1].folder_path, folder_path("a"));
    EXPECT_EQ((*batches)[2].folder_path, folder_path("b"));
    EXPECT_EQ((*batches)[0].file_names(), (std::vector<std::string>{"2.jpg", "1.jpg", "2.jpg"}));
    EXPECT_LT((*batches)[0].folder_id, (*batches)[1].folder_id);
}

TEST_F(Library, AFolderWhoseSidecarFailsIsReportedAndStillChangedInTheDatabase) {
    const auto good = add("good", "a.jpg");
    const auto corrupt = add("corrupt", "b.jpg");
    const auto gone = add("gone", "c.jpg");
    write_text(sidecar_of(folder_path("corrupt")), "{ not json");
    fs::remove_all(folder_path("gone"));
    // A recognisable time in every folder row shows afterwards which folders the writer recorded
    // anew. The two that fail must keep 12345, because no new sidecar was written for them.
    exec("UPDATE folder SET sidecar_mtime = 12345");

    auto failed = update_star(lib.paths(), {good, corrupt, gone}, true);
    ASSERT_TRUE(failed.ok()) << failed.error();
    EXPECT_EQ(*failed, (std::vector<std::string>{folder_path("corrupt"), folder_path("gone")}));
    for (auto id : {good, corrupt, gone}) EXPECT_EQ(media_int(id, "star"), 1);
    EXPECT_EQ(sidecar_mtime("corrupt"), 12345);
    EXPECT_EQ(sidecar_mtime("gone"), 12345);
    EXPECT_EQ(sidecar_mtime("good"), *sidecar::sidecar_mtime_ms(folder_path("good")));
    EXPECT_EQ(read_text(sidecar_of(folder_path("corrupt"))), "{ not json");  // user data left alone
}

TEST_F(Library, UnknownIdsAndUnmanagedFoldersAreSkipped) {
    const auto kept = add("excluded", "a.jpg");
    exec("UPDATE folder SET managed = 0");
    // The first list is empty; the second mixes a file in an unmanaged folder with ids that have
    // no row. Each call must succeed with nothing to do, and no folder may be reported as failed.
    for (const auto& ids : {std::vector<std::int64_t>{}, std::vector<std::int64_t>{kept, 424242, -1}}) {
        auto r = update_rating(lib.paths(), ids, 4);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_TRUE(r->empty());
        EXPECT_TRUE(rotate_media(lib.paths(), ids, 90).ok());
        EXPECT_TRUE(edit_media_tags(lib.paths(), ids, "x", true).ok());
    }
    EXPECT_EQ(media_int(kept, "rating"), 0);
    EXPECT_EQ(media_int(kept, "rotate"), 0);
    EXPECT_TRUE(tags(kept).empty());
    EXPECT_FALSE(fs::exists(sidecar_of(folder_path("excluded"))));
}

TEST_F(Library, AFailingStatementRollsBackEveryRowButKeepsTheSidecars) {
    const auto a = add("one", "a.jpg");
    const auto b = add("two", "b.jpg");
    exec("UPDATE folder SET sidecar_mtime = 777");
    // The trigger refuses the rotation of b alone, and its message becomes the writer's error. The
    // change to a, in another folder, must be undone with it, as must the recorded time of folder
    // "one", which returns to 777.
    exec("CREATE TRIGGER refuse BEFORE UPDATE OF rotate ON media WHEN NEW.id = " + std::to_string(b) +
         " BEGIN SELECT RAISE(ABORT, 'rotation refused'); END");
    auto r = rotate_media(lib.paths(), {a, b}, 90);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "rotation refused");
    EXPECT_EQ(media_int(a, "rotate"), 0);
    EXPECT_EQ(sidecar_mtime("one"), 777);
    // The sidecars hold the new value; the recorded time differs, so a scan reads them back.
    EXPECT_EQ(entry("one", "a.jpg"), json({{"rotate", 90}}));
}

// The view stands in for the folder table and evaluates json('not json') only for the path ending
// in "/two", so a resolves normally and b raises SQLite's JSON error. That differs from an unknown
// id, which is skipped.
TEST_F(Library, ADatabaseErrorWhileLookingUpAnIdIsAnErrorAndWritesNothing) {
    const auto a = add("one", "a.jpg");
    const auto b = add("two", "b.jpg");
    // A folder row whose path cannot be computed makes the lookup of b fail inside SQLite.
    exec("PRAGMA foreign_keys = OFF; ALTER TABLE folder RENAME TO folder_rows;"
         "CREATE VIEW folder AS SELECT id, CASE WHEN path LIKE '%/two' THEN json('not json') ELSE path END AS path,"
         " name, sort_key, managed, sidecar_mtime FROM folder_rows");
    for (int which = 0; which < 3; ++which) {
        Result<FailedFolders> r = which == 0   ? update_star(lib.paths(), {a, b}, true)
                                  : which == 1 ? edit_media_tags(lib.paths(), {a, b}, "t", true)
                                               : rotate_media(lib.paths(), {a, b}, 90);
        ASSERT_FALSE(r.ok()) << which;
        EXPECT_NE(r.error().find("JSON"), std::string::npos) << r.error();
    }
    // Even the folder of a, whose lookup works, gets no sidecar: the lookups must all succeed
    // before the first file is written.
    EXPECT_FALSE(fs::exists(sidecar_of(folder_path("one"))));
    EXPECT_EQ(media_int(a, "star"), 0);
    EXPECT_EQ(media_int(a, "rotate"), 0);
}

// Each lock is poisoned in a child process of its own, because a poisoned edit-operation lock
// would answer first and hide the text of the writer lock.
TEST_F(Library, PoisonedLocksAreReportedWithTheirTexts) {
    const auto a = add("one", "a.jpg");
    EXPECT_EXIT(
        {
            edit_operation_lock().poison();
            auto r = update_star(lib.paths(), {a}, true);
            auto t = rotate_media(lib.paths(), {a}, 90);
            const bool ok = !r.ok() && r.error() == "edit operation lock poisoned" && !t.ok() &&
                            t.error() == "edit operation lock poisoned" && !fs::exists(sidecar_of(folder_path("one")));
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            // The opener takes the writer lock too, so its own text comes first and nothing is written.
            db::library_writer_lock().poison();
            auto r = update_rating(lib.paths(), {a}, 4);
            const bool ok = !r.ok() && r.error() == "library database writer lock was poisoned" &&
                            entry("one", "a.jpg") == nullptr;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // This check stands in the parent, where the writer lock is intact; in the child the helper
    // could not open the library.
    EXPECT_EQ(media_int(a, "rating"), 0);
}

}  // namespace
}  // namespace kestil::user_data
