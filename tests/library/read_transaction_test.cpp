// The read-transaction guard: one snapshot while open, released on every path.
#include "library/read_transaction.h"

#include <gtest/gtest.h>

#include "library/db.h"
#include "tests/support/temp_dir.h"

namespace kestil::db {
namespace {

TEST(ReadTransaction, OneSnapshotWhileOpenAndTheNewestAfter) {
    testing::TempDir dir;
    const std::string path = dir.file("t.db");
    auto writer = Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(writer.ok());
    ASSERT_TRUE(writer->exec("PRAGMA journal_mode=WAL; CREATE TABLE t(v INTEGER); INSERT INTO t VALUES (1)").ok());
    auto reader = Connection::open(path, SQLITE_OPEN_READONLY);
    ASSERT_TRUE(reader.ok());
    {
        ReadTransaction read(*reader);
        ASSERT_TRUE(read.begin().ok());
        EXPECT_TRUE(read.open());
        EXPECT_EQ(reader->query_int("SELECT v FROM t").value_or(0), 1);
        ASSERT_TRUE(writer->exec("UPDATE t SET v = 2").ok());
        EXPECT_EQ(reader->query_int("SELECT v FROM t").value_or(0), 1);  // still the first snapshot
        ReadTransaction moved = std::move(read);
        EXPECT_FALSE(read.open());
        EXPECT_TRUE(moved.open());
    }
    EXPECT_EQ(reader->query_int("SELECT v FROM t").value_or(0), 2);  // ended with the guard
    EXPECT_TRUE(reader->exec("BEGIN").ok());                        // no transaction was left open
    EXPECT_TRUE(reader->exec("ROLLBACK").ok());
}

}  // namespace
}  // namespace kestil::db
