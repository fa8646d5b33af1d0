// The recursive folder watcher on real folders: what each kind of change reports, folders that
// appear (with files made before their watch existed), lost watches, a queue overflow, failures
// injected through the system-call seam, and roots whose disk is unmounted and mounted again.
#include <sys/inotify.h>
#include <sys/mount.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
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

// Generous: the watcher answers in milliseconds, a loaded machine may take longer.
constexpr auto kPatience = 5s;

void write_file(const std::string& path, const std::string& text = "x") {
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

// Everything the watcher sent, read until `want` has been seen or the patience runs out.
struct Collector {
    explicit Collector(WatchReceiver& r) : rx(r) {}
    WatchReceiver& rx;
    std::set<std::string> paths;
    std::vector<WatchError> errors;

    bool wait_for_path(const std::string& want) {
        return wait([&] { return paths.count(want) != 0; });
    }
    bool wait_for_error() {
        return wait([&] { return !errors.empty(); });
    }
    // Takes in what is still on its way, until nothing comes for a moment.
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
    template <class Pred>
    bool wait(Pred done) {
        auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!done()) {
            auto left = deadline - std::chrono::steady_clock::now();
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
};

struct WatchedTree {
    testing::TempDir dir;
    std::string root = dir.path() + "/root";
    WatchReceiver rx;
    std::unique_ptr<FolderWatcher> watcher;

    explicit WatchedTree(InotifyCalls calls = system_inotify_calls()) {
        fs::create_directories(root + "/a/b");
        write_file(root + "/a/old.jpg");
        auto [tx, r] = make_watch_channel();
        rx = std::move(r);
        auto made = FolderWatcher::create(std::move(tx), std::move(calls));
        EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error());
        if (made) watcher = std::move(made).value();
    }
};

struct ChangeCase {
    const char* name;
    std::function<void(const std::string& root)> change;
    std::vector<std::string> expected;  // relative to the root
};

class ChangeReports : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangeReports, EveryKindOfChangeNamesItsPaths) {
    WatchedTree t;
    ASSERT_TRUE(t.watcher->watch(t.root).ok());
    GetParam().change(t.root);
    Collector c(t.rx);
    for (const auto& rel : GetParam().expected) {
        EXPECT_TRUE(c.wait_for_path(t.root + "/" + rel)) << rel;
    }
    EXPECT_TRUE(c.errors.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Watcher, ChangeReports,
    ::testing::Values(
        ChangeCase{"create_file", [](const std::string& r) { write_file(r + "/a/new.jpg"); }, {"a/new.jpg"}},
        ChangeCase{"modify_file", [](const std::string& r) { write_file(r + "/a/old.jpg", "more"); }, {"a/old.jpg"}},
        ChangeCase{"rename_file", [](const std::string& r) { fs::rename(r + "/a/old.jpg", r + "/a/b/moved.jpg"); },
                   {"a/old.jpg", "a/b/moved.jpg"}},
        ChangeCase{"delete_file", [](const std::string& r) { fs::remove(r + "/a/old.jpg"); }, {"a/old.jpg"}},
        ChangeCase{"create_folder", [](const std::string& r) { fs::create_directory(r + "/c"); }, {"c"}},
        ChangeCase{"delete_folder", [](const std::string& r) { fs::remove(r + "/a/b"); }, {"a/b"}},
        ChangeCase{"file_in_deep_new_folders",
                   [](const std::string& r) {
                       fs::create_directories(r + "/n1/n2/n3");
                       write_file(r + "/n1/n2/n3/deep.jpg");
                   },
                   {"n1", "n1/n2/n3/deep.jpg"}},
        ChangeCase{"file_in_renamed_folder",
                   [](const std::string& r) {
                       fs::rename(r + "/a", r + "/z");
                       write_file(r + "/z/b/after.jpg");
                   },
                   {"a", "z", "z/b/after.jpg"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FolderWatcher, FolderMovedInReportsTheFilesItAlreadyHeld) {
    WatchedTree t;
    ASSERT_TRUE(t.watcher->watch(t.root).ok());
    // Built outside the watched tree, so no event ever named these files.
    const std::string outside = t.dir.path() + "/staging";
    fs::create_directories(outside + "/inner");
    write_file(outside + "/one.jpg");
    write_file(outside + "/inner/two.jpg");
    fs::rename(outside, t.root + "/arrived");

    Collector c(t.rx);
    EXPECT_TRUE(c.wait_for_path(t.root + "/arrived/one.jpg"));
    EXPECT_TRUE(c.wait_for_path(t.root + "/arrived/inner/two.jpg"));
    // And the moved-in folders are watched from now on.
    write_file(t.root + "/arrived/inner/three.jpg");
    EXPECT_TRUE(c.wait_for_path(t.root + "/arrived/inner/three.jpg"));
}

TEST(FolderWatcher, FolderMovedOutIsNoLongerReportedUnderItsOldPath) {
    WatchedTree t;
    ASSERT_TRUE(t.watcher->watch(t.root).ok());
    const std::size_t before = t.watcher->watched_directories();
    fs::rename(t.root + "/a", t.dir.path() + "/gone");
    Collector c(t.rx);
    ASSERT_TRUE(c.wait_for_path(t.root + "/a"));
    write_file(t.dir.path() + "/gone/b/later.jpg");
    write_file(t.root + "/marker.jpg");  // the queue is ordered: once this is seen, later.jpg would have been too
    ASSERT_TRUE(c.wait_for_path(t.root + "/marker.jpg"));
    EXPECT_EQ(c.paths.count(t.root + "/a/b/later.jpg"), 0u);
    EXPECT_EQ(t.watcher->watched_directories(), before - 2);
}

TEST(FolderWatcher, UnwatchedRootIsSilentWhileOthersStillReport) {
    WatchedTree t;
    const std::string other = t.dir.path() + "/other";
    fs::create_directories(other);
    ASSERT_TRUE(t.watcher->watch(t.root).ok());
    ASSERT_TRUE(t.watcher->watch(other).ok());
    ASSERT_TRUE(t.watcher->unwatch(t.root).ok());
    EXPECT_EQ(t.watcher->roots(), std::vector<std::string>{other});

    write_file(t.root + "/a/ignored.jpg");
    write_file(other + "/seen.jpg");
    Collector c(t.rx);
    ASSERT_TRUE(c.wait_for_path(other + "/seen.jpg"));
    EXPECT_EQ(c.paths.count(t.root + "/a/ignored.jpg"), 0u);
}

TEST(FolderWatcher, RefusesWhatCannotBeWatched) {
    WatchedTree t;
    ASSERT_TRUE(t.watcher->watch(t.root).ok());
    write_file(t.dir.path() + "/plain.txt");
    struct Case {
        std::string path;
        const char* text;
    };
    for (const Case& c : {Case{t.dir.path() + "/plain.txt/sub", "Not a directory"}, Case{t.dir.path() + "/plain.txt", "not a directory"},
                          Case{"relative/dir", "not an absolute path"}, Case{t.root + "/a", "overlaps"},
                          Case{t.dir.path(), "overlaps"}, Case{t.root + "/", "already watching"}}) {
        Status s = t.watcher->watch(c.path);
        ASSERT_FALSE(s.ok()) << c.path;
        EXPECT_NE(s.error().find(c.text), std::string::npos) << s.error();
    }
    Status s = t.watcher->unwatch(t.dir.path() + "/never");
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().find("not watching"), std::string::npos);
}

TEST(FolderWatcher, RemovedRootIsReportedAsAnErrorAndARescan) {
    WatchedTree t;
    ASSERT_TRUE(t.watcher->watch(t.root).ok());
    fs::remove_all(t.root);
    Collector c(t.rx);
    ASSERT_TRUE(c.wait_for_error());
    EXPECT_EQ(c.errors[0].root, t.root);
    EXPECT_NE(c.errors[0].message.find("stopped watching"), std::string::npos);
    EXPECT_TRUE(c.wait_for_path(t.root));
}

TEST(FolderWatcher, CreationFailureIsAnErrorNotACrash) {
    auto calls = system_inotify_calls();
    calls.init = [] {
        errno = EMFILE;
        return -1;
    };
    auto [tx, rx] = make_watch_channel();
    auto made = FolderWatcher::create(std::move(tx), calls);
    ASSERT_FALSE(made.ok());
    EXPECT_NE(made.error().find("(os error 24)"), std::string::npos) << made.error();
}

TEST(FolderWatcher, RootThatCannotBeWatchedFailsTheCall) {
    auto calls = system_inotify_calls();
    calls.add_watch = [](int, const char*, std::uint32_t) {
        errno = ENOSPC;
        return -1;
    };
    WatchedTree t(calls);
    Status s = t.watcher->watch(t.root);
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().find("(os error 28)"), std::string::npos) << s.error();
    EXPECT_TRUE(t.watcher->roots().empty());
    EXPECT_EQ(t.watcher->watched_directories(), 0u);
}

TEST(FolderWatcher, SubfolderBeyondTheWatchLimitIsReportedAndStillRescanned) {
    auto calls = system_inotify_calls();
    auto real_add = calls.add_watch;
    calls.add_watch = [real_add](int fd, const char* path, std::uint32_t mask) {
        if (std::strstr(path, "full") != nullptr) {
            errno = ENOSPC;
            return -1;
        }
        return real_add(fd, path, mask);
    };
    WatchedTree t(calls);
    ASSERT_TRUE(t.watcher->watch(t.root).ok());
    fs::create_directories(t.root + "/full");
    Collector c(t.rx);
    ASSERT_TRUE(c.wait_for_error());
    EXPECT_EQ(c.errors[0].root, t.root);
    EXPECT_NE(c.errors[0].message.find(t.root + "/full"), std::string::npos) << c.errors[0].message;
    EXPECT_NE(c.errors[0].message.find("(os error 28)"), std::string::npos) << c.errors[0].message;
    EXPECT_TRUE(c.wait_for_path(t.root + "/full"));
}

TEST(FolderWatcher, QueueOverflowAsksForARescanOfEveryRoot) {
    auto overflow = std::make_shared<std::atomic<bool>>(false);
    auto calls = system_inotify_calls();
    auto real_read = calls.read;
    calls.read = [real_read, overflow](int fd, void* buffer, unsigned long size) -> long {
        long n = real_read(fd, buffer, size);
        if (n > 0 && overflow->exchange(false)) {
            // The kernel's overflow notice replaces what was lost.
            inotify_event ev{};
            ev.wd = -1;
            ev.mask = IN_Q_OVERFLOW;
            std::memcpy(buffer, &ev, sizeof ev);
            return static_cast<long>(sizeof ev);
        }
        return n;
    };
    WatchedTree t(calls);
    const std::string other = t.dir.path() + "/other";
    fs::create_directories(other);
    ASSERT_TRUE(t.watcher->watch(t.root).ok());
    ASSERT_TRUE(t.watcher->watch(other).ok());
    overflow->store(true);
    write_file(t.root + "/a/lost.jpg");
    Collector c(t.rx);
    EXPECT_TRUE(c.wait_for_path(t.root));
    EXPECT_TRUE(c.wait_for_path(other));
}

// ---- roots whose disk is unmounted and mounted again (real tmpfs mounts) ----

std::string error_texts(const std::vector<WatchError>& errors) {
    std::string out;
    for (const auto& e : errors) out += e.root + ": " + e.message + "\n";
    return out;
}

// When its disk is unmounted the root is reported for a rescan (which finds the disk away) and
// the folder it was mounted on is watched, with no watch error, since watching goes on; when a
// disk is mounted there again, the root is reported again and changes on that disk are seen.
TEST(WatcherMounts, ARootWhoseDiskGoesAndComesBackIsRescannedAndWatchedOnEachDisk) {
    WatchedTree t;
    testing::TmpfsMount disk(t.root);
    if (!disk.ok()) GTEST_SKIP() << "this machine cannot mount a tmpfs";
    ASSERT_TRUE(t.watcher->watch(t.root).ok());

    ASSERT_TRUE(disk.unmount());
    {
        Collector c(t.rx);
        EXPECT_TRUE(c.wait_for_path(t.root)) << "the unmount was not reported";
        c.settle();
        EXPECT_TRUE(c.errors.empty()) << error_texts(c.errors);
        EXPECT_EQ(t.watcher->roots(), std::vector<std::string>{t.root});
    }
    {
        // The bare folder is watched now.
        Collector c(t.rx);
        write_file(t.root + "/stray.jpg");
        EXPECT_TRUE(c.wait_for_path(t.root + "/stray.jpg"));
        fs::remove(t.root + "/stray.jpg");
        c.settle();
    }

    // A new file system with a device number of its own is mounted there.
    ASSERT_TRUE(disk.mount());
    Collector c(t.rx);
    EXPECT_TRUE(c.wait_for_path(t.root)) << "the mount was not reported";
    fs::create_directory(t.root + "/new");
    EXPECT_TRUE(c.wait_for_path(t.root + "/new"));
    write_file(t.root + "/new/a.jpg");
    EXPECT_TRUE(c.wait_for_path(t.root + "/new/a.jpg")) << "the folders of the disk that came back are not watched";
    EXPECT_TRUE(c.errors.empty()) << error_texts(c.errors);
    t.watcher.reset();
}

// The folder `source` shown again at `mount_point` (a bind mount): a disk that comes back with its
// folders already on it. Undone when the object goes.
class BindMount {
public:
    BindMount(const std::string& source, std::string mount_point) : mount_point_(std::move(mount_point)) {
        mounted_ = ::mount(source.c_str(), mount_point_.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    ~BindMount() { unmount(); }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;
    bool ok() const { return mounted_; }
    bool unmount() {
        if (mounted_) mounted_ = ::umount2(mount_point_.c_str(), 0) != 0;
        return !mounted_;
    }

private:
    std::string mount_point_;
    bool mounted_ = false;
};

// A root below its disk's mount point goes with the disk. Watched while the disk is away, it is
// awaited without an error; when the disk comes back it is reported for a rescan and watched, and
// when the disk goes again it is reported for a rescan (which finds the disk away), still without
// an error, since watching goes on.
TEST(WatcherMounts, ARootBelowItsDisksMountPointWaitsForTheDiskAndIsWatchedWhenItIsBack) {
    WatchedTree t;
    const std::string staging = t.dir.path() + "/staging";
    const std::string disk = t.dir.path() + "/disk";
    const std::string root = disk + "/DCIM";
    fs::create_directories(staging);
    fs::create_directories(disk);
    testing::TmpfsMount contents(staging);
    if (!contents.ok()) GTEST_SKIP() << "this machine cannot mount a tmpfs";
    fs::create_directory(staging + "/DCIM");

    ASSERT_TRUE(t.watcher->watch(root).ok()) << "a root whose disk is away is awaited";
    EXPECT_EQ(t.watcher->roots(), std::vector<std::string>{root});
    for (int round = 0; round < 2; ++round) {
        BindMount back(staging, disk);
        ASSERT_TRUE(back.ok());
        {
            Collector c(t.rx);
            EXPECT_TRUE(c.wait_for_path(root)) << "round " << round << ": the disk's return was not reported";
            write_file(root + "/seen" + std::to_string(round) + ".jpg");
            EXPECT_TRUE(c.wait_for_path(root + "/seen" + std::to_string(round) + ".jpg")) << "round " << round;
            c.settle();
            EXPECT_TRUE(c.errors.empty()) << error_texts(c.errors);
        }
        ASSERT_TRUE(back.unmount());
        Collector c(t.rx);
        EXPECT_TRUE(c.wait_for_path(root)) << "round " << round << ": the disk going away was not reported";
        c.settle();
        EXPECT_TRUE(c.errors.empty()) << error_texts(c.errors);
        EXPECT_EQ(t.watcher->roots(), std::vector<std::string>{root});
    }
    t.watcher.reset();
}

// A mount elsewhere changes nothing a root shows: no rescan is asked for.
TEST(WatcherMounts, AMountOutsideEveryRootAsksForNothing) {
    WatchedTree t;
    const std::string other = t.dir.path() + "/other";
    fs::create_directory(other);
    ASSERT_TRUE(t.watcher->watch(t.root).ok());
    Collector c(t.rx);
    {
        testing::TmpfsMount elsewhere(other);
        if (!elsewhere.ok()) GTEST_SKIP() << "this machine cannot mount a tmpfs";
        c.settle();
    }
    c.settle();
    EXPECT_TRUE(c.paths.empty());
    EXPECT_TRUE(c.errors.empty()) << error_texts(c.errors);
}

}  // namespace
}  // namespace kestil::watch
