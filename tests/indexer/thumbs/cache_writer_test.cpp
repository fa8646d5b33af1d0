// The cache writer's batch write, its size rule, its failures, and what happens when it dies.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "indexer/thumbs/cache_clearing.h"
#include "indexer/thumbs/cache_writer.h"
#include "indexer/thumbs/job_selection.h"
#include "library/schema.h"
#include "tests/indexer/thumbs/service_support.h"

namespace kestil::thumbs {
namespace {

using namespace testing;

// Checks how finished builds are stored: colour and size go to the library database, thumbnails,
// sprites and failures to the cache database. Some tests call write_thumbnail_results directly
// with a hand-made batch, to pin down the size rule, the rows written and the behaviour under
// locks and readers. The others start a service and let its writer meet a locked cache, a refusing
// table or a throwing event sink, then look at the queue state and at what finish_shutdown
// returns. In the service tests wait_idle or wait_state has to come before the checks, as the
// writing happens on another thread.
TEST(ThumbWriter, RelayoutWhenTheSizeIsFilledInOrSwapped) {
    struct Case {
        std::int64_t w, h;
        std::uint32_t tw, th;
        std::int64_t after_w, after_h;
        bool relayout;
    };
    // A missing side makes the thumbnail's size replace both sides: 0x3000 with 100x50 becomes
    // 100x50. A landscape 4000x3000 with a portrait 171x256 thumbnail is swapped to 3000x4000. If
    // the picture or the thumbnail is square there is no orientation to compare, so the stored
    // size stays.
    const Case cases[] = {
        {0, 0, 256, 171, 256, 171, true},        {4000, 3000, 171, 256, 3000, 4000, true},
        {4000, 3000, 256, 192, 4000, 3000, false}, {3000, 3000, 171, 256, 3000, 3000, false},
        {4000, 3000, 256, 256, 4000, 3000, false}, {0, 3000, 100, 50, 100, 50, true},
    };
    ThumbLibrary lib;
    const auto folder = lib.add_folder("pics");
    int n = 0;
    for (const auto& c : cases) {
        MediaRow row;
        row.width = c.w;
        row.height = c.h;
        const auto id = lib.add_media(folder, std::to_string(n++) + ".jpg", row);
        ThumbnailBuildResult r;
        r.media_id = id;
        r.thumbnail = fake_thumbnail("t", c.tw, c.th);
        WriterStatements statements;
        // One result to a batch, because the relayout flag belongs to the whole batch and would
        // otherwise not point to a single case.
        const ThumbnailBuildResult batch[] = {r};
        auto out = write_thumbnail_results(lib.library(), lib.thumbs(), statements, batch);
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(out->relayout, c.relayout) << c.w << "x" << c.h << " with " << c.tw << "x" << c.th;
        // The rule is also called by itself, so that it and the batch write cannot drift apart.
        EXPECT_EQ(relayout_contribution(c.w, c.h, c.tw, c.th), c.relayout);
        EXPECT_EQ(lib.count_library("SELECT width FROM media WHERE id = " + std::to_string(id)), c.after_w);
        EXPECT_EQ(lib.count_library("SELECT height FROM media WHERE id = " + std::to_string(id)), c.after_h);
        // The colour of the fake thumbnail, written whether or not the size changed.
        EXPECT_EQ(lib.count_library("SELECT color FROM media WHERE id = " + std::to_string(id)), 0x112233);
    }
}

TEST(ThumbWriter, BatchStoresThumbnailsSpritesAndFailuresAndDropsRemovedMedia) {
    ThumbLibrary lib;
    const auto folder = lib.add_folder("pics");
    const auto photo = lib.add_media(folder, "a.jpg", MediaRow{});
    const auto video = lib.add_media(folder, "b.mp4", MediaRow{});
    const auto broken = lib.add_media(folder, "c.jpg", MediaRow{});
    const auto silent = lib.add_media(folder, "d.jpg", MediaRow{});
    // An earlier failure of a photo that now succeeds; the batch has to remove it.
    lib.put_failure(photo, 1, 1, 1, 2);
    lib.put_sprite(silent, "old sprite");
    std::vector<ThumbnailBuildResult> batch(5);
    batch[0].media_id = photo;
    batch[0].thumbnail = fake_thumbnail("photo");
    batch[1].media_id = video;
    batch[1].thumbnail = fake_thumbnail("video");
    batch[1].sprite = std::vector<std::uint8_t>{'S'};
    batch[1].sample_duration_ms = 2500;
    batch[2].media_id = broken;
    // A failure with a class is remembered together with the file's size and time, which are
    // checked further down.
    batch[2].failure_class = imaging::ThumbnailErrorClass::Undecodable;
    batch[2].failure_size = 10;
    batch[2].failure_mtime_ns = 20;
    batch[3].media_id = 9999;  // removed meanwhile
    batch[3].thumbnail = fake_thumbnail("gone");
    batch[4].media_id = silent;  // failed without a class: nothing to write, the old sprite stays
    WriterStatements statements;
    auto out = write_thumbnail_results(lib.library(), lib.thumbs(), statements, batch);
    ASSERT_TRUE(out) << out.error();
    // Ids are listed for stored thumbnails, in batch order; the failed, the removed and the silent
    // entry are absent.
    EXPECT_EQ(out->ids, (std::vector<std::int64_t>{photo, video}));
    EXPECT_EQ(lib.count_thumbs("SELECT COUNT(*) FROM thumb WHERE rev = 2"), 2);
    EXPECT_EQ(lib.count_thumbs("SELECT sample_duration_ms FROM sprite WHERE media_id = " + std::to_string(video)), 2500);
    EXPECT_EQ(lib.count_thumbs("SELECT COUNT(*) FROM thumb_failure WHERE media_id = " + std::to_string(photo)), 0);
    // Packs three columns into one number so that one query checks them all: size 10, time 20 and
    // decoder revision 1 give 10000 + 200 + 1 = 10201.
    EXPECT_EQ(lib.count_thumbs("SELECT size * 1000 + mtime_ns * 10 + decoder_rev FROM thumb_failure WHERE media_id = " +
                               std::to_string(broken)),
              10 * 1000 + 20 * 10 + 1);
    // The stored number for Undecodable.
    EXPECT_EQ(lib.count_thumbs("SELECT error_class FROM thumb_failure WHERE media_id = " + std::to_string(broken)), 2);
    EXPECT_EQ(lib.count_thumbs("SELECT COUNT(*) FROM thumb WHERE media_id = 9999"), 0);
    EXPECT_EQ(lib.count_thumbs("SELECT COUNT(*) FROM sprite WHERE media_id = " + std::to_string(silent)), 1);
}

// Holds the write lock of a database from another connection until released.
class LockHolder {
public:
    // The path decides which set of migrations the connection is opened with, so it must end in
    // thumbs.db for the cache; any other path is treated as the library.
    explicit LockHolder(const std::string& path)
        : conn_(ThumbLibrary::must(db::open_with_migrations(path, path.ends_with("thumbs.db")
                                                                      ? db::thumb_cache_migrations()
                                                                      : db::library_migrations()))) {
        // IMMEDIATE takes the write lock here; a plain BEGIN would put that off until a first
        // write, which never comes.
        EXPECT_TRUE(conn_.exec("BEGIN IMMEDIATE"));
    }
    // May be called more than once: held_ keeps the destructor from sending a second COMMIT after
    // an explicit release, which would fail without an open transaction.
    void release() {
        if (held_) {
            EXPECT_TRUE(conn_.exec("COMMIT"));
        }
        held_ = false;
    }
    ~LockHolder() { release(); }

private:
    db::Connection conn_;
    bool held_ = true;
};

// A database locked for longer than a try waits: the batch is tried again until the lock is let
// go, and nothing of it is lost. A lock that outlasts every try fails the batch as busy, naming
// the database.
TEST(ThumbWriter, ABatchWaitsForALockedDatabase) {
    // A batch writes to both databases, so each is locked in turn.
    for (const char* locked : {"thumbs.db", "library.db"}) {
        SCOPED_TRACE(locked);
        ThumbLibrary lib;
        const auto folder = lib.add_folder("pics");
        std::vector<ThumbnailBuildResult> batch(3);
        for (int i = 0; i < 3; ++i) {
            batch[i].media_id = lib.add_media(folder, std::to_string(i) + ".jpg", MediaRow{});
            batch[i].thumbnail = fake_thumbnail(std::to_string(i));
        }
        auto library = ThumbLibrary::must(db::open_library_db(lib.paths().library_db));
        auto thumbs = ThumbLibrary::must(db::open_thumb_cache_db(lib.paths().thumbs_db));
        // Set on connections of the test's own. After 20 ms SQLite gives up waiting, so what
        // follows depends on the batch being tried again.
        library.set_busy_timeout(std::chrono::milliseconds(20));
        thumbs.set_busy_timeout(std::chrono::milliseconds(20));
        const std::string path = std::string(locked) == "thumbs.db" ? lib.paths().thumbs_db : lib.paths().library_db;
        WriterStatements statements;
        {
            LockHolder holder(path);
            std::thread release([&] {
                // Twenty times the busy timeout, so a single wait inside SQLite cannot outlast the
                // lock.
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
                holder.release();
            });
            auto out = write_thumbnail_results(library, thumbs, statements, batch);
            // Joined before the assertion: ASSERT_TRUE returns from the test on failure, and
            // destroying a thread that is still joinable ends the process.
            release.join();
            ASSERT_TRUE(out) << out.error();
            EXPECT_EQ(out->ids.size(), 3u);
        }
        EXPECT_EQ(lib.count_thumbs("SELECT COUNT(*) FROM thumb"), 3);
        // 1122867 is 0x112233, the colour of the fake thumbnails, so the library half arrived for
        // all three as well.
        EXPECT_EQ(lib.count_library("SELECT COUNT(*) FROM media WHERE color = 1122867"), 3);

        // Held to the end of this pass of the loop, well beyond the 150 ms retry limit given to
        // the call below.
        LockHolder forever(path);
        auto out = write_thumbnail_results(library, thumbs, statements, batch, std::chrono::milliseconds(150));
        ASSERT_FALSE(out);
        // The flag separates a lock that was not let go from a write that was refused.
        EXPECT_TRUE(out.error().busy);
        EXPECT_EQ(out.error().text, std::string("database is locked (") + locked + ")");
    }
}

// A batch that fails because the cache stays locked is logged and let go, never reported by the
// shutdown: a busy moment must not leave the program unable to close.
TEST(ThumbWriter, ALockThatOutlastsTheTriesDoesNotFailTheShutdown) {
    ThumbLibrary lib;
    EventLog log;
    const auto folder = lib.add_folder("pics");
    const std::vector<std::int64_t> ids = {lib.add_media(folder, "a.jpg", MediaRow{}),
                                           lib.add_media(folder, "b.jpg", MediaRow{})};
    auto config = test_config(lib, log);
    config.tools = fake_tools();
    // Short limits, so that the writer gives up within a fraction of a second while the lock is
    // still held.
    config.writer_busy_timeout = std::chrono::milliseconds(20);
    config.writer_busy_retry_limit = std::chrono::milliseconds(200);
    auto service = start_service(std::move(config));
    auto& core = service->builder()->core();
    {
        LockHolder holder(lib.paths().thumbs_db);
        ASSERT_EQ(*enqueue_thumbnails(core, ids), 2u);
        // Waited for inside the block: if the holder went first, the retries could still succeed
        // and the give-up would not be tested.
        ASSERT_TRUE(wait_idle(core));
    }
    EXPECT_EQ(lib.count_thumbs("SELECT COUNT(*) FROM thumb"), 0);
    EXPECT_TRUE(core.state.lock()->pending_ids.empty()) << "a later pass may queue them again";
    // The next pass, with the lock gone, stores them.
    ASSERT_EQ(*enqueue_thumbnails(core, ids), 2u);
    ASSERT_TRUE(wait_idle(core));
    EXPECT_EQ(lib.count_thumbs("SELECT COUNT(*) FROM thumb"), 2);
    // Succeeds although a batch was dropped; compare the refused insert further down, which is
    // reported here.
    EXPECT_TRUE(service->finish_shutdown());
}

// Under read load the batches still get through: dozens of readers list the library and read
// thumbnails while the writer stores batch after batch. (That the logs stay bounded meanwhile is
// shown with readers that overlap by construction, in the store's own tests.)
TEST(ThumbWriter, ManyReadersDoNotStopTheBatches) {
    ThumbLibrary lib;
    const auto folder = lib.add_folder("pics");
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 2000; ++i) ids.push_back(lib.add_media(folder, std::to_string(i) + ".jpg", MediaRow{}));
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, read_errors{0};
    std::vector<std::thread> readers;
    // Even readers list the library and odd ones read single thumbnails, so both databases are
    // under load.
    for (int r = 0; r < 48; ++r) {
        readers.emplace_back([&, r] {
            const bool grid = r % 2 == 0;
            auto c = ThumbLibrary::must(db::open_read_only(grid ? lib.paths().library_db : lib.paths().thumbs_db));
            while (!stop) {
                // An explicit transaction keeps one read snapshot open for the whole of the
                // stepping below.
                bool ok = c.exec("BEGIN").ok();
                auto st = c.prepare(grid ? "SELECT id, filename FROM media ORDER BY filename"
                                         : "SELECT data FROM thumb WHERE media_id = ?1");
                ok = ok && st.ok();
                // The shared counter moves on with every finished read, which spreads the readers
                // over the ids.
                if (ok && !grid) st->bind(1, ids[static_cast<std::size_t>(reads.load()) % ids.size()]);
                while (ok) {
                    auto step = st->step();
                    if (!step) ok = false;
                    else if (*step == db::Step::Done) break;
                }
                // Replaces the statement with an empty one, so the old one is gone before the
                // COMMIT and no open read outlasts the transaction.
                st = db::SqlResult<db::Statement>(db::Statement());
                // COMMIT stands first so that it runs after a failed read too; the other way
                // round, && would skip it and the next BEGIN would fail inside the open
                // transaction.
                ok = c.exec("COMMIT").ok() && ok;
                if (!ok) ++read_errors;
                ++reads;
            }
        });
    }
    auto library = ThumbLibrary::must(db::open_library_db(lib.paths().library_db));
    auto thumbs = ThumbLibrary::must(db::open_thumb_cache_db(lib.paths().thumbs_db));
    WriterStatements statements;
    int failed = 0;
    for (std::size_t off = 0; off < ids.size(); off += kWriteBatchLimit) {
        std::vector<ThumbnailBuildResult> batch;
        // The last batch may be shorter than the limit, hence the minimum.
        for (std::size_t i = off; i < std::min(ids.size(), off + kWriteBatchLimit); ++i) {
            ThumbnailBuildResult r;
            r.media_id = ids[i];
            r.thumbnail = fake_thumbnail(std::string(16 * 1024, 'x'));
            batch.push_back(std::move(r));
        }
        auto out = write_thumbnail_results(library, thumbs, statements, batch);
        if (!out) {
            ++failed;
            // Records the failure and goes on. Leaving the test here would destroy readers that
            // are still running and end the process.
            ADD_FAILURE() << out.error();
        }
    }
    // The readers are joined before the counters are judged, so the numbers are final.
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(read_errors.load(), 0);
    // Guards against an empty proof: without a single finished read there would have been no load.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(lib.count_thumbs("SELECT COUNT(*) FROM thumb"), static_cast<std::int64_t>(ids.size()));
}

TEST(ThumbWriter, FailedWriteClosesTheJobsAndIsReportedAtShutdown) {
    ThumbLibrary lib;
    EventLog log;
    const auto folder = lib.add_folder("pics");
    const std::vector<std::int64_t> ids = {lib.add_media(folder, "a.jpg", MediaRow{})};
    // An insert that is refused outright, not a lock, so trying again would not help and the error
    // counts as a real one.
    lib.exec_thumbs("CREATE TRIGGER full BEFORE INSERT ON thumb BEGIN SELECT RAISE(ABORT, 'cache is full'); END");
    auto config = test_config(lib, log);
    config.tools = fake_tools();
    auto service = start_service(std::move(config));
    auto& core = service->builder()->core();
    ASSERT_EQ(*enqueue_thumbnails(core, ids), 1u);
    ASSERT_TRUE(wait_idle(core));
    EXPECT_TRUE(core.state.lock()->pending_ids.empty()) << "a later pass may queue it again";
    // The event announces stored thumbnails, and none was stored.
    EXPECT_TRUE(log.payloads(kThumbsReady).empty());
    auto r = service->finish_shutdown();
    ASSERT_FALSE(r);
    // The error was kept from the failed batch until now; the text of the trigger follows the
    // prefix.
    EXPECT_EQ(r.error().rfind("thumbnail cache write failed during shutdown: ", 0), 0u) << r.error();
    EXPECT_NE(r.error().find("cache is full"), std::string::npos);
    EXPECT_EQ(lib.count_library("SELECT color FROM media"), 0x112233) << "the library half was committed";
}

TEST(ThumbWriter, ADeadWriterNeverLeavesClearingOrCountsWaiting) {
    ThumbLibrary lib;
    EventLog log;
    const auto folder = lib.add_folder("pics");
    const std::vector<std::int64_t> ids = {lib.add_media(folder, "a.jpg", MediaRow{}),
                                           lib.add_media(folder, "b.jpg", MediaRow{})};
    auto config = test_config(lib, log, "1");
    config.tools = fake_tools();
    auto gate = std::make_shared<BuildGate>();
    // Holds back b.jpg while a.jpg goes through, so one build is still under way when the writer
    // dies.
    config.tools.build_thumbnail = [gate](std::string_view path, media::ReadClass, const CancelFlag*) {
        if (path.ends_with("b.jpg")) gate->enter();
        return imaging::ThumbnailOutcome::built(fake_thumbnail(path));
    };
    // The writer dies while sending its first event.
    config.emit = [](std::string_view name, std::string) {
        // Replaces the sink of test_config. Other events are swallowed; the first one about ready
        // thumbnails throws on the writer's thread.
        if (name == kThumbsReady) throw std::runtime_error("event sink broke");
    };
    auto service = start_service(std::move(config));
    auto& core = service->builder()->core();
    ASSERT_EQ(*enqueue_thumbnails(core, ids), 2u);
    // The gate stays closed until the writer is known to be gone, so b.jpg is finished with nobody
    // left to store it.
    ASSERT_TRUE(wait_state(core, [](const BuilderState& s) { return s.writer_gone; }));
    gate->open();
    // The count must drop to zero all the same, or a progress display would wait for a result that
    // cannot be written.
    EXPECT_EQ(service->builder()->pending_thumbnail_count(), 0u);
    auto cleared = clear_all_thumbnails(core);  // returns instead of waiting for a write that cannot come
    EXPECT_FALSE(cleared) << "the service has stopped";
    EXPECT_EQ(lib.count_thumbs("SELECT COUNT(*) FROM thumb"), 0);
    auto r = service->finish_shutdown();
    ASSERT_FALSE(r);
    // The exception does not escape from the thread; it comes back as the error of the shutdown.
    EXPECT_EQ(r.error(), "thumbnail writer panicked");
}

}  // namespace
}  // namespace kestil::thumbs
