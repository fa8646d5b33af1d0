// Kept read connections: they see later commits, and a database file that is
// replaced or removed is never read through a connection to the old one.
#include <gtest/gtest.h>

#include <filesystem>

#include "library/read_pool.h"
#include "tests/support/temp_dir.h"

using namespace kestil;
using namespace kestil::db;

namespace {

// A database at `path` holding one value, written through a connection of its own.
db::Connection make_db(const std::string& path, int value) {
    auto c = db::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_TRUE(c.ok());
    EXPECT_TRUE(c->exec("PRAGMA journal_mode = WAL; CREATE TABLE v(x INTEGER); INSERT INTO v VALUES (" +
                        std::to_string(value) + ")")
                    .ok());
    return std::move(c).value();
}

std::int64_t read_value(db::ReadPool& pool, const std::string& path) {
    auto lease = pool.acquire(path);
    EXPECT_TRUE(lease.ok());
    if (!lease.ok()) return -1;
    auto v = lease->conn().query_int("SELECT x FROM v");
    EXPECT_TRUE(v.ok());
    return v.ok() ? *v : -1;
}

TEST(ReadPool, KeptConnectionSeesLaterCommits) {
    kestil::testing::TempDir dir;
    const std::string path = dir.file("a.db");
    db::Connection writer = make_db(path, 1);
    db::ReadPool pool;
    sqlite3* first = nullptr;
    {
        auto lease = pool.acquire(path);
        ASSERT_TRUE(lease.ok());
        first = lease->conn().handle();
    }
    ASSERT_TRUE(writer.exec("UPDATE v SET x = 2").ok());
    auto lease = pool.acquire(path);
    ASSERT_TRUE(lease.ok());
    EXPECT_EQ(lease->conn().handle(), first);  // the same connection, kept
    EXPECT_EQ(*lease->conn().query_int("SELECT x FROM v"), 2);
}

TEST(ReadPool, ReplacedOrRemovedFileIsNotReadThroughAnOldConnection) {
    kestil::testing::TempDir dir;
    const std::string path = dir.file("a.db");
    { db::Connection w = make_db(path, 1); }
    db::ReadPool pool;
    EXPECT_EQ(read_value(pool, path), 1);

    // Another database renamed over the path.
    { db::Connection w = make_db(dir.file("b.db"), 2); }
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::error_code ec;
        std::filesystem::rename(dir.file(std::string("b.db") + suffix), path + suffix, ec);
    }
    EXPECT_EQ(read_value(pool, path), 2);

    std::filesystem::remove(path);
    EXPECT_FALSE(pool.acquire(path).ok());
}

TEST(ReadPool, LeaseEndedInsideATransactionIsNotKept) {
    kestil::testing::TempDir dir;
    const std::string path = dir.file("a.db");
    db::Connection writer = make_db(path, 1);
    db::ReadPool pool;
    {
        auto lease = pool.acquire(path);
        ASSERT_TRUE(lease->conn().exec("BEGIN; SELECT x FROM v").ok());
    }
    ASSERT_TRUE(writer.exec("UPDATE v SET x = 3").ok());
    // A kept connection still inside its transaction would show the old value.
    EXPECT_EQ(read_value(pool, path), 3);
    auto lease = pool.acquire(path);
    EXPECT_TRUE(sqlite3_get_autocommit(lease->conn().handle()));
}

}  // namespace
