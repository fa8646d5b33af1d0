// The fast index end to end on a real mount: an image mounted read-only with ntfs-3g (on the
// image file itself, and through a loop device), checked with the real /proc/self/mountinfo.
// The enumeration must equal what a walk of the mounted folder sees, inode numbers included;
// a change of the mount table ends a read-only volume's catalogue, and a writable mount is read
// afresh for every request. Skipped where this machine cannot mount (no FUSE, not root).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "indexer/fast_index/enumerate_mft.h"
#include "indexer/fast_index/volume_checks.h"
#include "platform/fs/dir_walker.h"
#include "tests/indexer/fast_index/ntfs_test_image.h"

namespace kestil::fast_index::testing {
namespace {

constexpr std::int64_t kT = 1650000000000000000;

bool run(const std::vector<std::string>& args) { return kestil::testing::run_with_files(args, "", ""); }

// A mount that is undone when the test ends.
class Mount {
public:
    Mount(std::vector<std::string> args, std::string point) : point_(std::move(point)) { ok_ = run(args); }
    ~Mount() { unmount(); }
    bool ok() const { return ok_; }
    void unmount() {
        if (ok_) run({"umount", point_});
        ok_ = false;
    }

private:
    std::string point_;
    bool ok_ = false;
};

std::vector<CandidateRecord> walk_files(const std::string& root) {
    std::vector<CandidateRecord> out;
    auto walked = platform::walk_directory_tree(root, [&](const platform::WalkEntry& e) {
        if (e.stat.kind == platform::EntryKind::file)
            out.push_back(CandidateRecord{e.path, e.stat.ino, static_cast<std::uint64_t>(e.stat.size),
                                          UnixTime{e.stat.mtime_sec, e.stat.mtime_nsec}});
        return platform::WalkAction::proceed;
    });
    EXPECT_TRUE(walked.ok());
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return out;
}

// Tests run side by side, and any mount another test makes ends a catalogue (as it must): an
// answer refused for that reason is asked again.
FxResult<std::vector<CandidateRecord>> enumerate_settled(const std::string& root, CatalogCache& cache) {
    for (int attempt = 0;; ++attempt) {
        auto got = enumerate_mft(root, cache);
        if (got || got.error().key != keys::kVolumeChanged || attempt == 20) return got;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

class RealMount : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kestil::testing::mkntfs_available() || ::access("/usr/bin/ntfs-3g", X_OK) != 0)
            GTEST_SKIP() << "ntfs-3g is not installed";
        std::string s;
        for (const char* d : {"/Photos", "/Photos/2024", "/Photos/2024/Trip", "/Other", "/写真"}) s += mkdir_line(d);
        s += file_line("/Photos/2024/a.jpg", 10, kT) + file_line("/Photos/2024/Trip/b.JPG", 20000, kT + 100) +
             file_line("/Photos/2024/Trip/c.mp4", 300, kT - 5000000000) + file_line("/Photos/notes.txt", 3, kT) +
             file_line("/写真/猫.png", 40, kT) + file_line("/Other/d.jpg", 1, kT) +
             link_line("/Photos/2024/a.jpg", "/Photos/a-link.jpg");
        auto made = kestil::testing::make_ntfs_image(dir_.file("m.img"), 16, s);
        ASSERT_TRUE(made);
        image_ = *made;
        mnt_ = dir_.file("mnt");
        std::filesystem::create_directories(mnt_);
    }

    kestil::testing::TempDir dir_;
    NtfsImage image_;
    std::string mnt_;
};

TEST_F(RealMount, TheEnumerationEqualsAWalkOfTheMountedVolume) {
    for (const bool loop : {false, true}) {
        Mount m(loop ? std::vector<std::string>{"mount", "-t", "ntfs-3g", "-o", "loop,ro", image_.path, mnt_}
                     : std::vector<std::string>{"ntfs-3g", "-o", "ro", image_.path, mnt_},
                mnt_);
        if (!m.ok()) GTEST_SKIP() << "this machine cannot mount with ntfs-3g" << (loop ? " on a loop device" : "");
        for (const std::string& root : {mnt_ + "/Photos", mnt_, mnt_ + "/写真"}) {
            EXPECT_TRUE(is_ntfs_volume(root)) << root;
            CatalogCache cache;
            auto got = enumerate_settled(root, cache);
            ASSERT_TRUE(got) << root << ": " << describe(got.error());
            EXPECT_EQ(without_system_files(*got, mnt_), walk_files(root)) << root << (loop ? " (loop)" : "");
        }
        auto root = validate_fast_index_root(mnt_);
        ASSERT_TRUE(root);
        EXPECT_EQ(root->fs_type, loop ? "fuseblk" : "fuse");
        EXPECT_EQ(root->device.rfind(loop ? "/dev/loop" : image_.path, 0), 0u) << root->device;
    }
}

TEST_F(RealMount, AChangeOfTheMountTableEndsTheCatalogue) {
    Mount m({"ntfs-3g", "-o", "ro", image_.path, mnt_}, mnt_);
    if (!m.ok()) GTEST_SKIP() << "this machine cannot mount with ntfs-3g";
    CatalogCache cache;
    ASSERT_TRUE(enumerate_settled(mnt_ + "/Photos", cache));
    ASSERT_TRUE(enumerate_settled(mnt_ + "/Other", cache)) << "answered from the catalogue";
    // Any mount or unmount could be a remount of this volume: the catalogue is no longer trusted.
    const std::string other = dir_.file("other");
    std::filesystem::create_directories(other);
    Mount tmp({"mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", other}, other);
    if (!tmp.ok()) GTEST_SKIP() << "this machine cannot mount tmpfs";
    auto stale = enumerate_mft(mnt_ + "/Other", cache);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().key, keys::kVolumeChanged);
    EXPECT_EQ(cache.size(), 0u);
    auto fresh = enumerate_settled(mnt_ + "/Other", cache);
    ASSERT_TRUE(fresh) << describe(fresh.error());
}

// The folders a walk enters below `root`.
std::vector<std::string> walk_folders(const std::string& root) {
    std::vector<std::string> out;
    auto walked = platform::walk_directory_tree(root, [&](const platform::WalkEntry& e) {
        if (e.depth == 0 || e.stat.kind != platform::EntryKind::directory) return platform::WalkAction::proceed;
        out.push_back(e.path);
        return platform::WalkAction::proceed;
    });
    EXPECT_TRUE(walked.ok());
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(RealMount, AWritableMountIsReadAfreshForEveryRequestAndEqualsAWalk) {
    Mount m({"ntfs-3g", image_.path, mnt_}, mnt_);
    if (!m.ok()) GTEST_SKIP() << "this machine cannot mount with ntfs-3g";
    const std::string photos = mnt_ + "/Photos";
    std::filesystem::create_directories(photos + "/empty/deeper");
    std::ofstream(photos + "/notes-only.txt") << "x";
    EXPECT_TRUE(is_ntfs_volume(photos));
    CatalogCache cache;
    auto check = [&](const char* when) {
        std::vector<std::string> folders;
        auto got = enumerate_mft(photos, cache, {}, &folders);
        ASSERT_TRUE(got) << when << ": " << describe(got.error());
        EXPECT_EQ(*got, walk_files(photos)) << when;
        EXPECT_EQ(folders, walk_folders(photos)) << when;
        EXPECT_EQ(cache.size(), 0u) << when << ": a writable volume is never answered from a catalogue";
    };
    check("first request");
    // Between two requests, as a user would: files added, renamed and deleted, folders too.
    std::ofstream(photos + "/2024/new.jpg") << "new photo";
    std::filesystem::rename(photos + "/2024/Trip/b.JPG", photos + "/2024/b-renamed.jpg");
    std::filesystem::remove(photos + "/2024/a.jpg");
    std::filesystem::rename(photos + "/2024/Trip", photos + "/2024/Trip 2");
    std::filesystem::create_directories(photos + "/added");
    std::filesystem::remove(photos + "/empty/deeper");
    check("after the changes");
}

TEST(OtherFileSystems, AFolderThatIsNotOnNtfsIsRefusedForThatReason) {
    kestil::testing::TempDir dir;
    auto root = validate_fast_index_root(dir.path());
    if (!root) GTEST_SKIP() << "the test folder is not on a local device here: " << describe(root.error());
    if (is_ntfs_mount_type(root->fs_type)) GTEST_SKIP() << "the test folder is on NTFS";
    CatalogCache cache;
    auto got = enumerate_mft(dir.path(), cache);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().key, keys::kNotNtfsVolume) << root->fs_type << ": " << describe(got.error());
}

}  // namespace
}  // namespace kestil::fast_index::testing
