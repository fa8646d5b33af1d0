// Several connections on one database at once: writers wait for the lock instead of failing, a
// lock error names its database, and readers that never stop coming cannot keep the write-ahead
// log growing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "library/db.h"
#include "library/schema.h"
#include "tests/support/temp_dir.h"

using namespace kestil;
using namespace kestil::db;
using kestil::testing::TempDir;
using namespace std::chrono_literals;

namespace {

Connection must(DbResult<Connection> c) {
    if (!c) throw std::runtime_error(c.error().display());
    return std::move(c).value();
}

std::int64_t file_size(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

TEST(Contention, ALockErrorNamesItsDatabase) {
    TempDir dir;
    const DataPaths paths = data_paths(dir.path());
    struct Case {
        std::string path, name, write;
        DbResult<Connection> (*open)(const std::string&);
    };
    const Case cases[] = {
        {paths.library_db, "library.db", "INSERT INTO folder(path, name, sort_key) VALUES ('/p', 'p', '')",
         &open_library_db},
        {paths.thumbs_db, "thumbs.db", "INSERT INTO thumb(media_id, rev, data) VALUES (1, 2, x'00')",
         &open_thumb_cache_db},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto holder = must(c.open(c.path));
        auto waiter = must(c.open(c.path));
        waiter.set_busy_timeout(0ms);
        Transaction held(holder);
        ASSERT_TRUE(held.begin());

        auto by_exec = waiter.exec(c.write);
        ASSERT_FALSE(by_exec);
        EXPECT_TRUE(by_exec.error().busy());
        EXPECT_EQ(by_exec.error().message, "database is locked (" + c.name + ")");

        auto st = waiter.prepare(c.write);
        ASSERT_TRUE(st);
        auto by_step = st->run();
        ASSERT_FALSE(by_step);
        EXPECT_EQ(by_step.error().message, "database is locked (" + c.name + ")");

        // Other errors keep their own text.
        auto other = waiter.exec("SELECT no_such_column FROM thumb_failure, folder");
        ASSERT_FALSE(other);
        EXPECT_FALSE(other.error().busy());
        EXPECT_EQ(other.error().message.find("("), std::string::npos) << other.error().message;
    }
}

// A write transaction that reads first must not fail at its first write because another
// connection committed meanwhile: it holds the write lock from its start, and the other waits.
TEST(Contention, AWriteTransactionThatReadsFirstKeepsItsRightToWrite) {
    TempDir dir;
    const std::string path = data_paths(dir.path()).thumbs_db;
    auto first = must(open_thumb_cache_db(path));
    auto second = must(open_thumb_cache_db(path));
    Transaction tx(first);
    ASSERT_TRUE(tx.begin());
    ASSERT_TRUE(first.query_int("SELECT COUNT(*) FROM thumb"));

    std::atomic<bool> other_done{false};
    std::thread other([&] {
        auto r = second.exec("INSERT INTO thumb(media_id, rev, data) VALUES (2, 2, x'00')");
        EXPECT_TRUE(r) << r.error().message;
        other_done = true;
    });
    std::this_thread::sleep_for(200ms);  // the other writer has tried by now
    auto mine = first.exec("INSERT INTO thumb(media_id, rev, data) VALUES (1, 2, x'00')");
    EXPECT_TRUE(mine) << mine.error().message;
    EXPECT_FALSE(other_done) << "the other writer went first";
    EXPECT_TRUE(tx.commit());
    other.join();
    EXPECT_EQ(*first.query_int("SELECT COUNT(*) FROM thumb"), 2);
}

// Readers that overlap so that one always holds a snapshot: without a checkpoint that waits for
// the old ones, the log could never start again and would hold every frame ever written.
TEST(Contention, OverlappingReadersCannotKeepTheLogGrowing) {
    TempDir dir;
    const std::string path = data_paths(dir.path()).thumbs_db;
    auto writer = must(open_thumb_cache_db(path));
    // The store's policy, with a restart that waits longer for the readers it must outlast: on
    // a loaded machine a reader's 20 ms snapshot can stretch past the usual quarter second
    // several times in a row, which says nothing about the mechanism under test.
    CheckpointPolicy patient;
    patient.restart_wait = 5s;
    writer.set_checkpoint_policy(patient);
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, read_errors{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&, r] {
            std::this_thread::sleep_for(std::chrono::milliseconds(7 * r));
            auto c = must(open_read_only(path));
            while (!stop) {
                if (!c.exec("BEGIN") || !c.query_int("SELECT COUNT(*) FROM thumb")) ++read_errors;
                std::this_thread::sleep_for(20ms);
                (void)c.exec("COMMIT");
                ++reads;
            }
        });
    }
    // About 96 MiB of frames in batches of 64 rows.
    const std::string blob(24 * 1024, 'x');
    auto put = writer.prepare("INSERT OR REPLACE INTO thumb(media_id, rev, data) VALUES (?1, 2, ?2)");
    ASSERT_TRUE(put);
    for (int batch = 0; batch < 64; ++batch) {
        Transaction tx(writer);
        ASSERT_TRUE(tx.begin());
        for (int i = 0; i < 64; ++i) {
            put->reset();
            put->bind(1, static_cast<std::int64_t>(batch * 64 + i)).bind(2, std::string_view(blob));
            ASSERT_TRUE(put->run());
        }
        ASSERT_TRUE(tx.commit());
    }
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(read_errors.load(), 0);
    EXPECT_LT(file_size(path + "-wal"), 40ll << 20) << "the log kept growing";
}

// Memory statistics would put every allocation of every connection behind one global mutex.
TEST(Contention, TheEngineKeepsNoGlobalMemoryStatistics) {
    TempDir dir;
    auto c = must(open_library_db(data_paths(dir.path()).library_db));
    ASSERT_TRUE(c.query_int("SELECT COUNT(*) FROM media"));
    sqlite3_int64 used = -1, high = -1;
    ASSERT_EQ(sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &used, &high, 0), SQLITE_OK);
    EXPECT_EQ(used, 0);
}

}  // namespace
