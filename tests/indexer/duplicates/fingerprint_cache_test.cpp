// The fingerprint cache: an unchanged file is not read again, any change of identity is a miss.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "indexer/duplicates/fingerprint_cache.h"
#include "tests/support/temp_dir.h"

namespace kestil::duplicates {
namespace {

using testing::TempDir;

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void set_mtime(const std::string& path, std::int64_t sec, long nsec) {
    const timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::int64_t change_time_ns(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
}

struct Probe {
    ReadResult<DuplicateFingerprint> result;
    bool hit = false;
    int content_reads = 0;
};

Probe probe(const std::string& path, FingerprintCache& cache) {
    int reads = 0;
    ContentReadSeams count;
    count.before_final_check = [&] { ++reads; };
    bool hit = false;
    auto r = cached_fingerprint(path, cache, &hit, &count);
    return Probe{std::move(r), hit, reads};
}

TEST(FingerprintCache, UnchangedFileIsAHitAndAnyChangeIsAMiss) {
    TempDir dir;
    MemoryFingerprintCache cache;
    const std::string f = dir.file("photo.jpg");
    write_file(f, "first version");
    set_mtime(f, 1700000000, 5);

    auto first = probe(f, cache);
    ASSERT_TRUE(first.result.ok());
    EXPECT_FALSE(first.hit);
    EXPECT_EQ(first.content_reads, 1);

    auto again = probe(f, cache);
    ASSERT_TRUE(again.result.ok());
    EXPECT_TRUE(again.hit);
    EXPECT_EQ(again.content_reads, 0);
    EXPECT_EQ(again.result->hash, first.result->hash);
    EXPECT_EQ(again.result->identity, first.result->identity);

    struct Change {
        const char* name;
        std::function<void()> apply;
    } changes[] = {
        // The same inode rewritten with its size and mtime put back (as tools that keep the
        // time do): only the change time tells. It ticks coarsely, so wait for a new tick.
        {"rewritten in place", [&] {
             const std::int64_t before = change_time_ns(f);
             for (int i = 0; i < 2000 && change_time_ns(f) == before; ++i) {
                 if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                 write_file(f, "FIRST version");
                 set_mtime(f, 1700000000, 5);
             }
             ASSERT_NE(change_time_ns(f), before);
         }},
        // Same size, same mtime to the nanosecond, but another file (new inode).
        {"replaced", [&] {
             write_file(dir.file("new"), "first VERSION");
             set_mtime(dir.file("new"), 1700000000, 5);
             std::rename(dir.file("new").c_str(), f.c_str());
         }},
        {"mtime only", [&] { set_mtime(f, 1700000000, 6); }},
        {"size", [&] {
             std::ofstream(f, std::ios::binary | std::ios::app) << "!";
             set_mtime(f, 1700000000, 6);
         }},
    };
    std::uint64_t previous = first.result->hash;
    for (const auto& c : changes) {
        c.apply();
        auto after = probe(f, cache);
        ASSERT_TRUE(after.result.ok()) << c.name;
        EXPECT_FALSE(after.hit) << c.name;
        EXPECT_EQ(after.content_reads, 1) << c.name;
        if (std::string(c.name) != "mtime only") {
            EXPECT_NE(after.result->hash, previous) << c.name;
        }
        previous = after.result->hash;
        EXPECT_TRUE(probe(f, cache).hit) << c.name;
    }
}

TEST(FingerprintCache, FailedReadsAreNotCached) {
    TempDir dir;
    MemoryFingerprintCache cache;
    auto missing = probe(dir.file("missing"), cache);
    EXPECT_FALSE(missing.result.ok());
    EXPECT_EQ(cache.size(), 0u);

    write_file(dir.file("grows"), "abc");
    ContentReadSeams grow;
    grow.before_final_check = [&] { std::ofstream(dir.file("grows"), std::ios::app) << "d"; };
    EXPECT_FALSE(cached_fingerprint(dir.file("grows"), cache, nullptr, &grow).ok());
    EXPECT_EQ(cache.size(), 0u);
}

TEST(MemoryFingerprintCache, KeepsTheMostRecentlyUsedWithinItsCapacity) {
    MemoryFingerprintCache cache(2);
    auto id = [](std::uint64_t ino) { return FileIdentity{__int128{1}, FileIdentity::FileId{7, ino}, 10}; };
    cache.store(id(1), 100);
    cache.store(id(2), 200);
    EXPECT_EQ(cache.find(id(1)), std::optional<std::uint64_t>(100));  // 1 is now the most recent
    cache.store(id(3), 300);                                            // evicts 2
    EXPECT_EQ(cache.find(id(2)), std::nullopt);
    EXPECT_EQ(cache.find(id(1)), std::optional<std::uint64_t>(100));
    EXPECT_EQ(cache.find(id(3)), std::optional<std::uint64_t>(300));
    EXPECT_EQ(cache.size(), 2u);

    // Identities without a file id or a time are too weak to key anything.
    FileIdentity no_time{std::nullopt, FileIdentity::FileId{7, 9}, 10};
    FileIdentity no_id{__int128{1}, std::nullopt, 10};
    cache.store(no_time, 1);
    cache.store(no_id, 2);
    EXPECT_EQ(cache.find(no_time), std::nullopt);
    EXPECT_EQ(cache.find(no_id), std::nullopt);
    EXPECT_EQ(cache.size(), 2u);
}

}  // namespace
}  // namespace kestil::duplicates
