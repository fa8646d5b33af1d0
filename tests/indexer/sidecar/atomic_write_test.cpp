// Whole-file replacement: the old file survives every failure, no temporary file is left behind,
// and concurrent writers of one folder never lose each other's changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "files.h"
#include "indexer/sidecar/atomic_write.h"
#include "indexer/sidecar/reader.h"
#include "indexer/sidecar/writers.h"
#include "tests/support/temp_dir.h"

namespace kestil::sidecar {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// Counts direct children only, hidden ones included, so a leftover temporary file beside the
// target raises the count above 1.
std::size_t entries_in(const std::string& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    return n;
}

TEST(AtomicWrite, ReplacesTheTargetWhole) {
    testing::TempDir dir;
    const std::string target = dir.file("doc.json");
    write_text(target, "old old old old");
    ASSERT_TRUE(replace_file_atomically(target, "new"));
    EXPECT_EQ(read_text(target), "new");
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(AtomicWrite, FailedRenameKeepsTheTargetAndRemovesTheTemporaryFile) {
    testing::TempDir dir;
    // A non-empty directory cannot be replaced by a file.
    const std::string target = dir.file("doc.json");
    fs::create_directory(target);
    write_text(target + "/inside", "x");
    auto r = replace_file_atomically(target, "new");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("could not replace"), std::string::npos) << r.error();
    EXPECT_EQ(read_text(target + "/inside"), "x");
    // The one entry is the directory `doc.json` itself, since `inside` lies a level deeper and is
    // not counted.
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(AtomicWrite, TemporaryNamesAreUniqueAndNotMediaNames) {
    // Both calls get the same target, so the difference must come from the function itself. With
    // equal names, two concurrent writers would write into one temporary file.
    const std::string a = unique_temp_path("/d/.ormela-vesk.json");
    const std::string b = unique_temp_path("/d/.ormela-vesk.json");
    EXPECT_NE(a, b);
    // The full target path stays as the prefix, which puts the temporary file in the target's own
    // folder. A rename is atomic only within one filesystem.
    EXPECT_TRUE(a.starts_with("/d/.ormela-vesk.json."));
    EXPECT_TRUE(a.ends_with(".tmp"));
}

TEST(AtomicWrite, ConcurrentWritersOfOneFolderKeepEveryChange) {
    testing::TempDir dir;
    constexpr int kThreads = 8, kPerThread = 10;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop changes it while earlier threads run. `dir`
        // can be captured by reference because the threads are joined before it is destroyed.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Names run from `t0_0.jpg` to `t7_9.jpg` without repeats, so one lost update
                // leaves fewer than 80 states in the sidecar.
                std::string name = "t";
                name.append(std::to_string(t)).append("_").append(std::to_string(i)).append(".jpg");
                (void)sidecar_set_tags(dir.path(), {name}, "tag", true);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(read_sidecar_file_states(dir.path()).size(), static_cast<std::size_t>(kThreads * kPerThread));
    // The tagged images never exist on disk, so the sidecar must be the sole entry.
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

}  // namespace
}  // namespace kestil::sidecar
