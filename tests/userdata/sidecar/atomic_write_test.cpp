// Whole-file replacement: the old file survives every failure, no temporary file is left behind,
// and concurrent writers of one folder never lose each other's changes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "files.h"
#include "tests/support/temp_dir.h"
#include "userdata/sidecar/atomic_write.h"
#include "userdata/sidecar/reader.h"
#include "userdata/sidecar/sidecar_writers.h"

namespace kestil::sidecar {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// Counts the direct children of `dir`, dot files included and subfolders not entered, so a
// leftover temporary file shows up as one entry too many.
std::size_t entries_in(const std::string& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    return n;
}

TEST(AtomicWrite, ReplacesTheTargetWhole) {
    testing::TempDir dir;
    const std::string target = dir.file("doc.json");
    // The old text is longer than the new one, so a write over it in place without truncation
    // would read back as "new old old old".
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
    // The file inside makes the directory non-empty and is also the witness that the failed call
    // touched nothing: it is read back below.
    write_text(target + "/inside", "x");
    auto r = replace_file_atomically(target, "new");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("could not replace"), std::string::npos) << r.error();
    EXPECT_EQ(read_text(target + "/inside"), "x");
    // The one entry is the directory `doc.json` itself. The file in it is not counted, and a
    // temporary file left beside the target would make this 2.
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(AtomicWrite, TemporaryNamesAreUniqueAndNotMediaNames) {
    // Asked twice for the same target, so that two writes of one file never share a temporary
    // file. The name keeps the target's full path as its prefix, which puts it in the same folder
    // and so on the same file system, as a rename needs.
    const std::string a = unique_temp_path("/d/.ormela-vesk.json");
    const std::string b = unique_temp_path("/d/.ormela-vesk.json");
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.starts_with("/d/.ormela-vesk.json."));
    EXPECT_TRUE(a.ends_with(".tmp"));
}

TEST(AtomicWrite, ConcurrentWritersOfOneFolderKeepEveryChange) {
    testing::TempDir dir;
    // 8 threads with 10 files each give 80 names such as "t3_7.jpg", none shared, so each change
    // lost to another writer lowers the final count.
    constexpr int kThreads = 8, kPerThread = 10;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                std::string name = "t";
                name.append(std::to_string(t)).append("_").append(std::to_string(i)).append(".jpg");
                (void)sidecar_set_tags(dir.path(), {name}, "tag", true);
            }
        });
    }
    for (auto& th : threads) th.join();
    // The results of the writes are dropped inside the threads, where a fatal assertion could not
    // stop the test, so a write that failed or was overwritten by a stale copy shows only here, as
    // fewer than 80 entries.
    EXPECT_EQ(read_sidecar_file_states(dir.path()).size(), static_cast<std::size_t>(kThreads * kPerThread));
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

// A process id that no process has: above the kernel's largest.
constexpr const char* kGonePid = "999999999";

// The form is the sidecar's name, a dot, the writer's process id, a dash, a number and ".tmp",
// with nothing before or after. Both numbers must be there and hold digits only, and 0 is no
// process id. "123-4" gives writer 123, while "123-", "-4", "12a-4" and "123-4-5" give none.
TEST(AtomicWrite, TemporaryNamesAreRecognisedExactly) {
    struct Case {
        const char* name;
        std::optional<pid_t> writer;
    } cases[] = {
        {".ormela-vesk.json.123-4.tmp", 123},
        {".ormela-vesk.json.1-1.tmp", 1},
        {".ormela-vesk.json.123-.tmp", std::nullopt},
        {".ormela-vesk.json.-4.tmp", std::nullopt},
        {".ormela-vesk.json.12a-4.tmp", std::nullopt},
        {".ormela-vesk.json.123-4.tmp.bak", std::nullopt},
        {".ormela-vesk.json.123-4-5.tmp", std::nullopt},
        {".ormela-vesk.json.0-4.tmp", std::nullopt},
        {"x.ormela-vesk.json.123-4.tmp", std::nullopt},
        {"roots.json.123-4.tmp", std::nullopt},
        {".ormela-vesk.json", std::nullopt},
        {".ormela-vesk.json.tmp", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(temp_name_writer(c.name, ".ormela-vesk.json"), c.writer) << c.name;
}

// What a writer killed before its rename leaves goes at the folder's next write; only that.
TEST(AtomicWrite, NextWriteRemovesTheTemporaryFilesOfWritersThatAreGone) {
    testing::TempDir dir;
    const std::string gone = std::string(".ormela-vesk.json.") + kGonePid + "-3.tmp";
    // This process is running, yet its file must go: no write of this process has that name in
    // flight, so it can only be a leftover under a reused process id.
    const std::string ours = ".ormela-vesk.json." + std::to_string(::getpid()) + "-999999.tmp";
    // The parent process is alive while the test runs, so its file may still be renamed into place
    // and must stay.
    const std::string running = ".ormela-vesk.json." + std::to_string(::getppid()) + "-1.tmp";
    write_text(dir.file(gone), R"({"files":{"old.jpg":{"rating":5}}})");
    write_text(dir.file(ours), "half a sidecar");
    write_text(dir.file(running), "another program's write in flight");
    // From here on each entry carries the id of a process that is gone but must still stay: a
    // symbolic link and a directory are not regular files, and the last two names are not of the
    // sidecar's temporary form.
    fs::create_symlink(dir.file(running), dir.file(std::string(".ormela-vesk.json.") + kGonePid + "-4.tmp"));
    fs::create_directory(dir.file(std::string(".ormela-vesk.json.") + kGonePid + "-5.tmp"));
    write_text(dir.file(std::string(".ormela-vesk.json.") + kGonePid + "-6.tmp.bak"), "not ours");
    write_text(dir.file(std::string("roots.json.") + kGonePid + "-7.tmp"), "not a sidecar's");

    // An ordinary write triggers the sweep, and it must succeed although the folder holds matching
    // names that it does not remove.
    ASSERT_TRUE(sidecar_set_rating(dir.path(), {{"a.jpg", 2}}));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::vector<std::string> kept = {
        ".ormela-vesk.json",
        running,
        std::string(".ormela-vesk.json.") + kGonePid + "-4.tmp",
        std::string(".ormela-vesk.json.") + kGonePid + "-5.tmp",
        std::string(".ormela-vesk.json.") + kGonePid + "-6.tmp.bak",
        std::string("roots.json.") + kGonePid + "-7.tmp",
    };
    // Directory order is unspecified, so both lists are sorted before they are compared. Missing
    // from `kept` are just `gone` and `ours`.
    std::sort(names.begin(), names.end());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(names, kept);
}

// A sweep beside writers of this process (as a scan runs beside the photo commands) never takes a
// temporary file that is being written.
TEST(AtomicWrite, SweepsNeverTakeTheTemporaryFileOfAWriteInFlight) {
    testing::TempDir dir;
    const std::string target = dir.file(".ormela-vesk.json");
    std::atomic<bool> done{false};
    // Sweeps without a pause for as long as the writes below run, to meet a temporary file between
    // its creation and its rename.
    std::thread sweeper([&] {
        while (!done) remove_stale_temp_files(target);
    });
    int failures = 0;
    for (int i = 0; i < 400; ++i)
        if (!replace_file_atomically(target, std::string(4096, 'x'))) ++failures;
    // Must be set before the join, since the sweeper's loop ends only on this flag. A temporary
    // file taken by a sweep would have made its rename fail and been counted in `failures`.
    done = true;
    sweeper.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

}  // namespace
}  // namespace kestil::sidecar
