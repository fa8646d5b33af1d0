// The folder watcher on a root that is a real mount point: when its disk is unmounted the root is
// reported for a rescan and the folder it was mounted on is watched, with no watch error; when a
// disk is mounted there again, the root is reported again and changes on the new disk are seen.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/watch/folder_watcher.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmpfs_mount.h"

namespace kestil::watch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kPatience = 5s;

// Everything the watcher sent since the last clear().
struct Heard {
    explicit Heard(WatchReceiver& r) : rx(r) {}
    WatchReceiver& rx;
    std::set<std::string> paths;
    std::vector<WatchError> errors;

    // Reads until `path` was reported, for at most the patience.
    bool path(const std::string& want) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (paths.count(want) == 0) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= 0s) return false;
            WatcherMessage m;
            if (rx.recv_timeout(left, m) != RecvStatus::Ok) continue;
            if (auto* e = std::get_if<WatchEvent>(&m)) {
                paths.insert(e->paths.begin(), e->paths.end());
            } else {
                errors.push_back(std::get<WatchError>(m));
            }
        }
        return true;
    }
    // Drains what is still on its way, for a short while.
    void settle() {
        WatcherMessage m;
        while (rx.recv_timeout(300ms, m) == RecvStatus::Ok) {
            if (auto* e = std::get_if<WatchEvent>(&m)) {
                paths.insert(e->paths.begin(), e->paths.end());
            } else {
                errors.push_back(std::get<WatchError>(m));
            }
        }
    }
    void clear() {
        paths.clear();
        errors.clear();
    }
};

std::string error_texts(const std::vector<WatchError>& errors) {
    std::string out;
    for (const auto& e : errors) out += e.root + ": " + e.message + "\n";
    return out;
}

TEST(WatcherMounts, ARootWhoseDiskGoesAndComesBackIsRescannedAndWatchedOnEachDisk) {
    testing::TempDir dir;
    const std::string root = dir.path() + "/disk";
    fs::create_directory(root);
    testing::TmpfsMount disk(root);
    if (!disk.ok()) GTEST_SKIP() << "this machine cannot mount a tmpfs";
    fs::create_directory(root + "/trip");

    auto [tx, rx] = make_watch_channel();
    auto made = FolderWatcher::create(std::move(tx));
    ASSERT_TRUE(made.ok()) << made.error();
    auto watcher = std::move(made).value();
    ASSERT_TRUE(watcher->watch(root).ok());
    Heard heard(rx);

    // The disk goes: the root comes for a rescan (which finds the disk away), and nothing says
    // the watching stopped, since it did not.
    ASSERT_TRUE(disk.unmount());
    EXPECT_TRUE(heard.path(root)) << "the unmount was not reported";
    heard.settle();
    EXPECT_TRUE(heard.errors.empty()) << error_texts(heard.errors);
    EXPECT_EQ(watcher->roots(), std::vector<std::string>{root});
    heard.clear();
    // What is written into the bare folder is seen: the folder itself is watched now.
    std::ofstream(root + "/stray.jpg") << "x";
    EXPECT_TRUE(heard.path(root + "/stray.jpg"));
    fs::remove(root + "/stray.jpg");
    heard.settle();
    heard.clear();

    // A disk is mounted there again (a new file system, with a device number of its own): the
    // root comes for a rescan, and what changes on that disk is seen.
    ASSERT_TRUE(disk.mount());
    EXPECT_TRUE(heard.path(root)) << "the mount was not reported";
    fs::create_directory(root + "/new");
    EXPECT_TRUE(heard.path(root + "/new"));
    std::ofstream(root + "/new/a.jpg") << "x";
    EXPECT_TRUE(heard.path(root + "/new/a.jpg")) << "the folders of the disk that came back are not watched";
    EXPECT_TRUE(heard.errors.empty()) << error_texts(heard.errors);
    watcher.reset();
}

// A mount elsewhere changes nothing a root shows: no rescan is asked for.
TEST(WatcherMounts, AMountOutsideEveryRootAsksForNothing) {
    testing::TempDir dir;
    const std::string root = dir.path() + "/photos";
    const std::string other = dir.path() + "/other";
    fs::create_directory(root);
    fs::create_directory(other);
    auto [tx, rx] = make_watch_channel();
    auto made = FolderWatcher::create(std::move(tx));
    ASSERT_TRUE(made.ok()) << made.error();
    auto watcher = std::move(made).value();
    ASSERT_TRUE(watcher->watch(root).ok());
    Heard heard(rx);
    {
        testing::TmpfsMount elsewhere(other);
        if (!elsewhere.ok()) GTEST_SKIP() << "this machine cannot mount a tmpfs";
        heard.settle();
    }
    heard.settle();
    EXPECT_TRUE(heard.paths.empty());
    EXPECT_TRUE(heard.errors.empty()) << error_texts(heard.errors);
}

}  // namespace
}  // namespace kestil::watch
