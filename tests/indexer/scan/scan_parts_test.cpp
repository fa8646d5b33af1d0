// Smaller pieces of the scan: worker sizing, the statistics line, the recently-removed registry,
// the media upsert and the folder rows.
#include <gtest/gtest.h>

#include <map>
#include <type_traits>

#include "indexer/scan/media_upsert.h"
#include "indexer/scan/recently_removed.h"
#include "indexer/scan/scan_folder_cache.h"
#include "tests/indexer/scan/scan_fixture.h"

namespace kestil::indexer {
namespace {

// Calls the pieces a folder scan is built from directly, without running a scan. The worker,
// statistics and registry tests feed in plain values or a fake clock. The database tests open a
// library through ScanFixture and follow the order the functions depend on: ensure_folder_row
// yields a folder id, item() builds a batch entry on that id, and insert_media_batch writes media
// rows to the library and thumbnails to a second database. Both databases are then read back with
// SQL, so stored rows are checked and not only returned values.
constexpr std::uint64_t GiB = 1073741824;
constexpr std::uint64_t MiB = 1048576;

// Where memory is no limit, the expected budgets fit two fewer than the processors, kept between 1
// and 32: 16 gives 14, 2 would give 0 and becomes 1, 64 would give 62 and becomes 32. With 800 MiB
// free of 16 GiB memory decides, and 16 processors get a single worker.
TEST(ScanWorkers, BudgetFromProcessorsAndMemory) {
    struct Case {
        SystemResources r;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {{true, 64 * GiB, 60 * GiB, 16}, 14}, {{true, 16 * GiB, 4 * GiB, 64}, 32}, {{false, 0, 0, 1}, 1},
        {{false, 0, 0, 2}, 1},                {{false, 0, 0, 4}, 2},               {{true, 16 * GiB, 800 * MiB, 16}, 1},
        {{true, 8 * GiB, 9 * GiB, 8}, 6},  // available above total: memory ignored
    };
    for (const auto& c : cases)
        EXPECT_EQ(scan_worker_budget(c.r, c.r.cpu_count), c.expected) << c.r.cpu_count << " cpus";
}

TEST(ScanWorkers, OverrideOnlyWithStageTiming) {
    const SystemResources r{true, 64 * GiB, 60 * GiB, 16};
    // The environment is a map handed in through a lookup function, so no real variable is read or
    // set. An absent name yields nullopt, which differs from a variable set to the empty string.
    auto plan = [&](std::map<std::string, std::string> env) {
        return plan_scan_workers(
            [&](const char* n) -> std::optional<std::string> {
                auto it = env.find(n);
                return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
            },
            r);
    };
    EXPECT_FALSE(plan({{"ORMELA_PERF_IO_WORKERS", "8"}}).io_workers);
    EXPECT_EQ(plan({{"ORMELA_PERF_IO_WORKERS", "8"}}).cpu_workers, 14);
    // The timing variable counts when it is merely present, here with an empty value. A leading
    // plus is accepted in the number, and cpu_workers drops from 14 to 4 although only the I/O
    // count was given.
    auto on = plan({{"ORMELA_PERF_STAGE_TIMING", ""}, {"ORMELA_PERF_IO_WORKERS", "+8"}});
    EXPECT_EQ(on.io_workers, 8);
    EXPECT_EQ(on.cpu_workers, 4);
    EXPECT_EQ(plan({{"ORMELA_PERF_STAGE_TIMING", ""}, {"ORMELA_PERF_IO_WORKERS", "8"}, {"ORMELA_PERF_CPU_WORKERS", "3"}})
                  .cpu_workers,
              3);
    // 0 and 33 lie just outside the accepted range. Blanks around a number are refused, not
    // trimmed.
    for (const char* bad : {"0", "33", "-1", " 8", "8 ", "", "x"})
        EXPECT_FALSE(parse_worker_count(std::string(bad))) << "'" << bad << "'";
}

TEST(ScanStats, DiagnosticLine) {
    Stats s;
    s.folders = 2;
    s.enumeration_source = "walk";
    s.fallback_reason = "a \"b\"";
    const std::string line = stats_diagnostic(s);
    EXPECT_EQ(line.rfind("Stats { folders: 2, files: 0,", 0), 0u);
    EXPECT_NE(line.find(R"(enumeration_source: "walk", fallback_reason: Some("a \"b\""), stages: StageTimes { )"),
              std::string::npos);
    EXPECT_TRUE(line.ends_with("prefetch_limit_bytes: 0 } }")) << line;
}

TEST(RecentlyRemoved, AgesAreCountedOnTheMonotonicClock) {
    // A wall clock set back or forward must neither keep an entry nor drop it early.
    using Reading = std::invoke_result_t<RecentlyRemovedFiles::Clock>;
    EXPECT_TRUE((std::is_same_v<Reading, std::chrono::steady_clock::time_point>));
    RecentlyRemovedFiles reg;
    reg.record("/p/now.jpg", {1, 2, std::nullopt});
    EXPECT_TRUE(reg.matches("/p/now.jpg", 1, 2, std::nullopt));
}

// The lambda reads now by reference, so moving the variable moves the registry's clock. The first
// two values must be equal for a match; the third may be left open by the caller, so nullopt
// matches the recorded 5 while 6 does not.
TEST(RecentlyRemoved, MatchesWithinTenMinutes) {
    auto now = std::chrono::steady_clock::time_point(std::chrono::seconds(1'000'000));
    RecentlyRemovedFiles reg([&] { return now; });
    reg.record("/p/a.jpg", {10, 100, 5});
    EXPECT_TRUE(reg.matches("/p/a.jpg", 10, 100, 5));
    EXPECT_TRUE(reg.matches("/p/a.jpg", 10, 100, std::nullopt));
    EXPECT_FALSE(reg.matches("/p/a.jpg", 10, 100, 6));
    EXPECT_FALSE(reg.matches("/p/a.jpg", 11, 100, 5));
    now += std::chrono::seconds(600);
    EXPECT_TRUE(reg.matches("/p/a.jpg", 10, 100, 5)) << "exactly 600 s is not expired";
    now += std::chrono::milliseconds(1);
    EXPECT_FALSE(reg.matches("/p/a.jpg", 10, 100, 5));
}

TEST(FolderRows, EnsureListAndSortKeys) {
    testing::ScanFixture f;
    auto lib = f.open();
    auto a = ensure_folder_row(lib, "/p");
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(lib.exec("UPDATE folder SET managed = 0").ok());
    // A second call for the same path returns the existing id and sets managed back to 1, so a
    // folder that was let go is taken up again without a second row.
    EXPECT_EQ(*ensure_folder_row(lib, "/p"), *a);
    EXPECT_EQ(*lib.query_int("SELECT managed FROM folder"), 1);
    EXPECT_EQ(*lib.query_int("SELECT COUNT(*) FROM folder WHERE path = '/p' AND name = 'p' AND sort_key = ''"), 1);
    ASSERT_TRUE(ensure_folder_row(lib, "/").ok());
    EXPECT_EQ(*lib.query_int("SELECT COUNT(*) FROM folder WHERE path = '/' AND name = '/'"), 1);
    ASSERT_TRUE(ensure_folder_row(lib, "/p/q").ok());
    ASSERT_TRUE(ensure_folder_row(lib, "/p2").ok());
    auto under = list_folders_under_root(lib, "/p");
    ASSERT_TRUE(under.ok());
    EXPECT_EQ(under->size(), 2u) << "/p and /p/q, not /p2";
    EXPECT_EQ(list_folders_under_root(lib, "/")->size(), 4u);

    ASSERT_TRUE(lib.exec("INSERT INTO media (folder_id, filename, kind, size, mtime, width, height) VALUES "
                         "((SELECT id FROM folder WHERE path = '/p'), 'x.jpg', 0, 1, 1, 0, 0)")
                    .ok());
    ASSERT_TRUE(refresh_folder_sort_keys(lib).ok());
    EXPECT_EQ(*lib.query_int("SELECT COUNT(*) FROM folder"), 1) << "folders without media dropped";
    EXPECT_EQ(*lib.query_int("SELECT sort_key = '00009000000000000000' FROM folder"), 1);
}

// Size and times are the same on every call, so repeated entries differ only in the arguments.
// is_new is true even for a name already stored, and a second call for that name exercises the
// update of an existing row. Without with_thumb there is neither a thumbnail nor a colour to
// store.
ScanBatchItem item(std::int64_t folder_id, const std::string& name, bool keep_appearance, bool with_thumb) {
    ScanBatchItem i;
    i.record.filename = name;
    i.record.size = 5;
    i.record.mtime = 7;
    i.record.modified_local_ms = 7000;
    i.folder_id = folder_id;
    i.folder_name = "p";
    i.is_new = true;
    i.keep_appearance = keep_appearance;
    if (with_thumb) i.quick_thumbnail = QuickThumbnail{{1, 2, 3}, 0x102030};
    return i;
}

TEST(MediaUpsert, KeepsUserColumnsAndAppearanceWhenAsked) {
    testing::ScanFixture f;
    auto lib = f.open();
    auto thumbs = std::move(db::open_thumb_cache_db(f.paths().thumbs_db)).value();
    const auto folder = *ensure_folder_row(lib, f.root());
    ScanControl control;
    auto first = insert_media_batch(lib, thumbs, {item(folder, "a.jpg", false, true), item(folder, "b.jpg", false, false)},
                                    control);
    ASSERT_TRUE(first.ok()) << first.error().display();
    EXPECT_EQ(first->ids.size(), 2u);
    EXPECT_EQ(first->added.size(), 2u);
    EXPECT_EQ(first->quick_thumbs, 1u);
    EXPECT_EQ(*thumbs.query_int("SELECT rev FROM thumb"), 1);
    EXPECT_EQ(*lib.query_int("SELECT color FROM media WHERE filename = 'a.jpg'"), 0x102030);
    // The record has no capture time set, so taken_at falls back to modified_local_ms.
    EXPECT_EQ(*lib.query_int("SELECT taken_at FROM media WHERE filename = 'b.jpg'"), 7000);

    // 99 differs from the 0x102030 stored before, which shows whether a later upsert writes the
    // colour again.
    ASSERT_TRUE(lib.exec("UPDATE media SET star = 1, rating = 3, rotate = 180, edit = '{}', color = 99 "
                         "WHERE filename = 'a.jpg'")
                    .ok());
    // Unchanged content (keep_appearance): colour and thumbnail stay; the user's columns always stay.
    auto again = insert_media_batch(lib, thumbs, {item(folder, "a.jpg", true, false)}, control);
    ASSERT_TRUE(again.ok());
    // The row is updated in place and keeps its id. The size check guards ids[0], because the
    // earlier EXPECT on the size does not stop the test.
    EXPECT_EQ(again->ids, first->ids.size() ? std::vector<std::int64_t>{first->ids[0]} : std::vector<std::int64_t>{});
    EXPECT_EQ(*lib.query_int("SELECT COUNT(*) FROM media WHERE filename = 'a.jpg' AND color = 99 AND star = 1 AND "
                             "rating = 3 AND rotate = 180 AND edit = '{}'"),
              1);
    EXPECT_EQ(*thumbs.query_int("SELECT COUNT(*) FROM thumb"), 1);
    // Changed content: the stale thumbnail goes.
    ASSERT_TRUE(insert_media_batch(lib, thumbs, {item(folder, "a.jpg", false, false)}, control).ok());
    // Nothing replaces the thumbnail, as this entry brings none of its own.
    EXPECT_EQ(*thumbs.query_int("SELECT COUNT(*) FROM thumb"), 0);
    EXPECT_EQ(*lib.query_int("SELECT rating FROM media WHERE filename = 'a.jpg'"), 3);
}

TEST(MediaUpsert, DuplicateLinkDroppedWhenTheOriginalChanged) {
    testing::ScanFixture f;
    f.write_photo("orig.jpg");
    f.write_photo("copy.jpg");
    auto lib = f.open();
    auto thumbs = std::move(db::open_thumb_cache_db(f.paths().thumbs_db)).value();
    const auto folder = *ensure_folder_row(lib, f.root());
    ScanControl control;
    // The original's row has to exist first, since duplicate_of holds the media id of the row it
    // links to.
    ASSERT_TRUE(insert_media_batch(lib, thumbs, {item(folder, "orig.jpg", false, false)}, control).ok());

    auto identity = [&](const std::string& rel) {
        const int fd = ::open(f.path(rel).c_str(), O_RDONLY);
        auto id = file_identity(fd);
        ::close(fd);
        return *id;
    };
    auto linked = item(folder, "copy.jpg", false, false);
    linked.record.duplicate_of_path = f.path("orig.jpg");
    linked.record.identity = identity("copy.jpg");
    // The link is only as good as this snapshot of the original: it is checked against the file on
    // disk before duplicate_of is stored.
    linked.record.original_identity = identity("orig.jpg");
    auto stored = insert_media_batch(lib, thumbs, {linked}, control);
    ASSERT_TRUE(stored.ok());
    EXPECT_TRUE(stored->added.empty()) << "a duplicate is not announced as added";
    EXPECT_EQ(*lib.query_int("SELECT duplicate_of IS NOT NULL FROM media WHERE filename = 'copy.jpg'"), 1);

    // Rewriting orig.jpg makes the identity held in linked out of date. The same entry is then
    // stored again: copy.jpg keeps its row but loses the link.
    f.write_photo("orig.jpg", "2001:01:01 00:00:00", "Changed", 1700000000);
    ASSERT_TRUE(insert_media_batch(lib, thumbs, {linked}, control).ok());
    EXPECT_EQ(*lib.query_int("SELECT duplicate_of IS NULL FROM media WHERE filename = 'copy.jpg'"), 1);
}

TEST(MediaUpsert, CancelledBatchStoresNothing) {
    testing::ScanFixture f;
    auto lib = f.open();
    auto thumbs = std::move(db::open_thumb_cache_db(f.paths().thumbs_db)).value();
    const auto folder = *ensure_folder_row(lib, f.root());
    ScanControl control;
    // The flag is raised before the call, so the batch ends with a cancelled error and the media
    // table stays empty.
    control.cancel_flag->store(true);
    auto r = insert_media_batch(lib, thumbs, {item(folder, "a.jpg", false, false)}, control);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is_cancelled());
    EXPECT_EQ(*lib.query_int("SELECT COUNT(*) FROM media"), 0);
}

}  // namespace
}  // namespace kestil::indexer
