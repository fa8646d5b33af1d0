// Opening the thumbnail cache at start on real files: what it cannot ever open is set aside with
// its log and made anew; a good cache keeps its rows; a failure of the moment moves nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "library/schema.h"
#include "library/thumb_cache_open.h"
#include "tests/support/temp_dir.h"

namespace kestil::db {
namespace {

namespace fs = std::filesystem;
using kestil::testing::TempDir;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A cache with one thumbnail row, closed again; its bytes.
std::string good_cache(const std::string& path) {
    {
        auto c = open_thumb_cache_db(path);
        EXPECT_TRUE(c.ok());
        EXPECT_TRUE(c->exec("INSERT INTO thumb(media_id, rev, data) VALUES (7, 1, x'FFD8')").ok());
    }
    return read_file(path);
}

std::int64_t count(Connection& c, const std::string& sql) { return *c.query_int(sql); }

struct DamageCase {
    const char* name;
    std::string (*make)(const std::string& path);
};

const DamageCase kDamage[] = {
    {"not a database", [](const std::string& path) {
         write_file(path, std::string(8192, 'x'));
         return read_file(path);
     }},
    {"a cut header", [](const std::string& path) {
         std::string bytes = good_cache(path);
         bytes.resize(40);  // the first bytes of the header, then nothing
         write_file(path, bytes);
         return bytes;
     }},
    {"damaged pages", [](const std::string& path) {
         std::string bytes = good_cache(path);
         for (std::size_t i = 100; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5);
         write_file(path, bytes);
         return bytes;
     }},
    {"made by a newer version", [](const std::string& path) {
         {
             auto c = Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
             EXPECT_TRUE(c->exec("CREATE TABLE future(x); PRAGMA user_version = 99;").ok());
         }
         return read_file(path);
     }},
    {"a schema the steps cannot migrate", [](const std::string& path) {
         {
             auto c = Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
             // Version 4, but the column of step 5 is there already.
             EXPECT_TRUE(c->exec("CREATE TABLE sprite(media_id INTEGER PRIMARY KEY, data BLOB NOT NULL,"
                                 " sample_duration_ms INTEGER); PRAGMA user_version = 4;")
                             .ok());
         }
         return read_file(path);
     }},
};

TEST(ThumbCacheOpen, AFileThatCanNeverOpenIsSetAsideWithItsLogAndMadeAnew) {
    for (const auto& c : kDamage) {
        TempDir dir;
        const std::string path = dir.file("thumbs.db");
        const std::string bytes = c.make(path);
        write_file(path + "-wal", "the log of the damaged file");
        write_file(path + "-shm", "its index");
        // What an earlier set-aside left must not pair with this one.
        write_file(path + ".unreadable-wal", "an older log");

        auto opened = open_thumb_cache_setting_aside(path);
        ASSERT_TRUE(opened.ok()) << c.name << ": " << opened.error();
        ASSERT_TRUE(opened->set_aside_reason) << c.name;
        EXPECT_FALSE(opened->set_aside_reason->empty()) << c.name;
        EXPECT_EQ(opened->set_aside_path, path + ".unreadable") << c.name;
        EXPECT_EQ(read_file(path + ".unreadable"), bytes) << c.name;
        // The log went with its file (SQLite may have emptied a log it could not read); neither
        // it nor the older one is beside the new cache or its set-aside predecessor.
        EXPECT_NE(read_file(path + ".unreadable-wal"), "an older log") << c.name;
        EXPECT_NE(read_file(path + "-wal"), "the log of the damaged file") << c.name;
        EXPECT_EQ(*opened->connection.query_int("PRAGMA user_version"),
                  static_cast<std::int64_t>(thumb_cache_migrations().size()))
            << c.name;
        EXPECT_EQ(count(opened->connection, "SELECT COUNT(*) FROM thumb"), 0) << c.name;
    }
}

TEST(ThumbCacheOpen, AGoodCacheKeepsItsRowsAndNothingIsSetAside) {
    TempDir dir;
    const std::string path = dir.file("thumbs.db");
    good_cache(path);
    auto opened = open_thumb_cache_setting_aside(path);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_FALSE(opened->set_aside_reason);
    EXPECT_EQ(count(opened->connection, "SELECT COUNT(*) FROM thumb"), 1);
    EXPECT_FALSE(fs::exists(path + ".unreadable"));
}

// A directory where the file belongs cannot be opened either, but nothing says the cache in it is
// damaged: the failure is reported and nothing is moved.
TEST(ThumbCacheOpen, AFailureThatIsNotTheFilesMovesNothing) {
    TempDir dir;
    const std::string path = dir.file("thumbs.db");
    fs::create_directory(path);
    auto opened = open_thumb_cache_setting_aside(path);
    ASSERT_FALSE(opened.ok());
    EXPECT_FALSE(opened.error().empty());
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_FALSE(fs::exists(path + ".unreadable"));
}

}  // namespace
}  // namespace kestil::db
