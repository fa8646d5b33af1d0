// A scan whose root's disk is away: checked against the file system recorded at the root's last
// good scan, it fails with the translated reason before it reads anything, and every row, id and
// user datum stays. First the rule as a table over recorded volumes and mount tables, then real
// tmpfs mounts: a root that is a mount point, or lies below one, goes away and comes back as a new
// file system, and a disk mounted inside a root is left to itself.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "common/i18n.h"
#include "indexer/roots/root_store.h"
#include "tests/indexer/scan/scan_fixture.h"
#include "tests/support/tmpfs_mount.h"

namespace kestil::indexer {
namespace {

using kestil::testing::ScanFixture;
namespace fs = std::filesystem;

class DiskAway : public ::testing::Test {
protected:
    void SetUp() override { (void)i18n::set_locale("en"); }
    void TearDown() override { (void)i18n::set_locale("ja"); }
};

// The root registered as the folder manager stores it, two photos scanned, and the user's data on
// one of them as the browsing commands write it.
struct ScannedRoot {
    ScanFixture f;
    std::int64_t rated = -1;

    ScannedRoot() {
        EXPECT_TRUE(roots::save_roots(f.paths(), f.inputs().roots).ok());
        f.write_photo("a.jpg");
        f.write_photo("sub/b.jpg");
        f.scan_ok();
        rated = f.media_id("a.jpg");
        f.exec("UPDATE media SET rating = 4, edit = '{\"exposure\":1}' WHERE id = " + std::to_string(rated));
        f.exec("INSERT INTO tag (media_id, name) VALUES (" + std::to_string(rated) + ", 'sea')");
    }
    void empty_the_root() {
        fs::remove_all(f.path("a.jpg"));
        fs::remove_all(f.path("sub"));
    }
    // The rows and the user's data as the first scan left them.
    void expect_untouched() const {
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM media"), 2);
        EXPECT_EQ(f.media_id("a.jpg"), rated);
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM media WHERE rating = 4 AND edit IS NOT NULL AND id = " +
                          std::to_string(rated)),
                  1);
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM tag WHERE name = 'sea'"), 1);
    }
    std::string away_text() const { return i18n::tr("indexer.disk_not_connected", {{"root", f.root()}}); }
};

struct DiskCase {
    const char* name;
    std::function<void(ScannedRoot&)> change;  // after the first scan
    bool away;
    std::uint64_t removed = 0;  // when it scans
    const char* directory = nullptr;  // a directory rescan below the root instead of the root
};

void PrintTo(const DiskCase& c, std::ostream* os) { *os << c.name; }

class DiskAwayCases : public DiskAway, public ::testing::WithParamInterface<DiskCase> {};

TEST_P(DiskAwayCases, TheRootIsScannedOnlyOnTheFileSystemOfItsLastGoodScan) {
    ScannedRoot s;
    GetParam().change(s);
    auto r = GetParam().directory ? s.f.scan(s.f.path(GetParam().directory)) : s.f.scan();
    if (GetParam().away) {
        ASSERT_FALSE(r.ok()) << "the scan read a root whose disk is away";
        EXPECT_TRUE(r.error().is_disk_away()) << r.error().display();
        EXPECT_EQ(r.error().display(), s.away_text());
        s.expect_untouched();
    } else {
        ASSERT_TRUE(r.ok()) << r.error().display();
        EXPECT_EQ(r->removed, GetParam().removed);
    }
}

void forget_device(ScannedRoot& s) { s.f.exec("UPDATE root SET device = device + 1"); }

INSTANTIATE_TEST_SUITE_P(
    Cases, DiskAwayCases,
    ::testing::Values(
        DiskCase{"same_file_system_emptied", [](ScannedRoot& s) { s.empty_the_root(); }, false, 2},
        DiskCase{"another_device_under_the_same_mount_point", forget_device, false, 0},
        DiskCase{"another_device_under_the_same_mount_point_emptied",
                 [](ScannedRoot& s) {
                     forget_device(s);
                     s.empty_the_root();
                 },
                 false, 2},
        DiskCase{"another_device_under_another_mount_point",
                 [](ScannedRoot& s) { s.f.exec("UPDATE root SET device = device + 1, mount_point = '/media/u/USB'"); },
                 true},
        DiskCase{"another_device_and_no_mount_table",
                 [](ScannedRoot& s) {
                     forget_device(s);
                     s.f.seams().mount_table = s.f.root() + "/no-such-table";
                 },
                 true},
        DiskCase{"same_device_and_no_mount_table",
                 [](ScannedRoot& s) { s.f.seams().mount_table = s.f.root() + "/no-such-table"; }, false, 0},
        DiskCase{"nothing_recorded_and_the_root_emptied",
                 [](ScannedRoot& s) {
                     s.f.exec("UPDATE root SET device = NULL, mount_point = NULL");
                     s.empty_the_root();
                 },
                 true},
        DiskCase{"nothing_recorded_and_the_root_holds_files",
                 [](ScannedRoot& s) { s.f.exec("UPDATE root SET device = NULL, mount_point = NULL"); }, false, 0},
        DiskCase{"a_directory_below_a_root_whose_disk_is_away",
                 [](ScannedRoot& s) { s.f.exec("UPDATE root SET device = device + 1, mount_point = '/media/u/USB'"); },
                 true, 0, "sub"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DiskAway, AGoodScanRecordsTheFileSystemOfItsRoot) {
    ScanFixture f;
    ASSERT_TRUE(roots::save_roots(f.paths(), f.inputs().roots).ok());
    const std::string real_root = fs::canonical(f.root()).string();
    const std::string table = f.root() + "/../mountinfo";
    std::ofstream(table) << "28 1 254:0 / / rw - ext4 /dev/vda rw\n"
                         << "51 28 7:3 / " << real_root << " rw - ext4 /dev/loop3 rw\n";
    f.seams().mount_table = table;
    // An empty root over an empty library is a new root, not a disk that is away.
    f.scan_ok();
    struct stat st {};
    ASSERT_EQ(::stat(f.root().c_str(), &st), 0);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM root WHERE device = " + std::to_string(st.st_dev) + " AND mount_point = '" +
                      real_root + "'"),
              1);
    // A record that is already right is not written again: an unchanged rescan writes nothing.
    f.write_photo("a.jpg");
    f.scan_ok();
    auto observer = f.open();
    const auto before = *observer.query_int("PRAGMA data_version");
    f.scan_ok();
    EXPECT_EQ(*observer.query_int("PRAGMA data_version"), before);
}

TEST_F(DiskAway, TheReasonIsInTheUsersLanguage) {
    ScannedRoot s;
    s.f.exec("UPDATE root SET device = device + 1, mount_point = '/media/u/USB'");
    (void)i18n::set_locale("ja");
    auto r = s.f.scan();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), s.away_text());
    EXPECT_NE(r.error().display().find("ディスク"), std::string::npos) << r.error().display();
}

// ---- on real mounts ----

class DiskMount : public DiskAway {};

// A root that is a mount point: unmounted, the folder left behind is empty; the scans of the root
// and of it as a changed directory find the disk away. A new file system mounted there (a device
// number of its own) with the same files is the disk back: nothing is removed or read again.
TEST_F(DiskMount, ARootWhoseDiskGoesAwayKeepsItsRowsUntilItIsBack) {
    ScanFixture f;
    testing::TmpfsMount disk(f.root());
    if (!disk.ok()) GTEST_SKIP() << "this machine cannot mount a tmpfs";
    auto fill = [&] {
        f.write_photo("a.jpg");
        f.write_photo("trip/b.jpg", "2022:01:02 03:04:05");
    };
    fill();
    ASSERT_TRUE(roots::save_roots(f.paths(), f.inputs().roots).ok());
    f.scan_ok();
    const auto a = f.media_id("a.jpg"), b = f.media_id("trip/b.jpg");
    f.exec("UPDATE media SET rating = 5 WHERE id = " + std::to_string(b));

    ASSERT_TRUE(disk.unmount());
    for (int scan = 0; scan < 2; ++scan) {
        auto r = scan == 0 ? f.scan() : f.scan(f.root());
        ASSERT_FALSE(r.ok()) << "the empty mount point was scanned as the root";
        EXPECT_TRUE(r.error().is_disk_away()) << r.error().display();
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM media"), 2);
    }

    ASSERT_TRUE(disk.mount());
    fill();
    const Stats back = f.scan_ok();
    EXPECT_EQ(back.removed, 0u);
    EXPECT_EQ(back.updated, 0u);
    EXPECT_EQ(f.media_id("a.jpg"), a);
    EXPECT_EQ(f.media_id("trip/b.jpg"), b);
    EXPECT_EQ(f.count("SELECT rating FROM media WHERE id = " + std::to_string(b)), 5);
    struct stat st {};
    ASSERT_EQ(::stat(f.root().c_str(), &st), 0);
    EXPECT_EQ(f.count("SELECT device FROM root"), static_cast<std::int64_t>(st.st_dev)) << "the new disk is recorded";
}

// A root below its disk's mount point goes with the disk: its folder is missing, which is the disk
// away (told as such, every row kept) while the mount point shows another file system; a root
// folder that is simply gone from a disk still there stays "folder not found".
TEST_F(DiskMount, ARootBelowItsDisksMountPointIsAwayWhenItsFolderWentWithTheDisk) {
    ScanFixture f;
    const std::string mount_point = fs::path(f.root()).parent_path().string();
    fs::remove(f.root());  // the folder is the disk's own
    testing::TmpfsMount disk(mount_point);
    if (!disk.ok()) GTEST_SKIP() << "this machine cannot mount a tmpfs";
    fs::create_directories(f.root());
    f.write_photo("a.jpg");
    ASSERT_TRUE(roots::save_roots(f.paths(), f.inputs().roots).ok());
    f.scan_ok();
    const auto a = f.media_id("a.jpg");
    f.exec("UPDATE media SET rating = 3 WHERE id = " + std::to_string(a));

    ASSERT_TRUE(disk.unmount());
    ASSERT_FALSE(fs::exists(f.root()));
    for (int scan = 0; scan < 2; ++scan) {
        auto r = scan == 0 ? f.scan() : f.scan(f.root());
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(r.error().is_disk_away()) << r.error().display();
        EXPECT_EQ(r.error().display(), i18n::tr("indexer.disk_not_connected", {{"root", f.root()}}));
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM media"), 1);
    }

    ASSERT_TRUE(disk.mount());
    fs::create_directories(f.root());
    f.write_photo("a.jpg");
    const Stats back = f.scan_ok();
    EXPECT_EQ(back.removed, 0u);
    EXPECT_EQ(f.media_id("a.jpg"), a);
    EXPECT_EQ(f.count("SELECT rating FROM media WHERE id = " + std::to_string(a)), 3);

    fs::remove_all(f.root());
    auto gone = f.scan();
    ASSERT_FALSE(gone.ok());
    EXPECT_FALSE(gone.error().is_disk_away()) << gone.error().display();
    EXPECT_NE(gone.error().display().find("folder not found"), std::string::npos) << gone.error().display();
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM media"), 1);
}

// The walk of a root does not enter a disk mounted inside it, and neither does the rescan of a
// changed folder on that disk: no row comes from it, so none can go when it is unmounted.
TEST_F(DiskMount, ADiskMountedInsideARootIsLeftToItself) {
    ScanFixture f;
    f.write_photo("a.jpg");
    fs::create_directory(f.path("usb"));
    testing::TmpfsMount usb(f.path("usb"));
    if (!usb.ok()) GTEST_SKIP() << "this machine cannot mount a tmpfs";
    f.write_photo("usb/b.jpg");
    f.write_photo("usb/day/c.jpg");
    ASSERT_TRUE(roots::save_roots(f.paths(), f.inputs().roots).ok());
    f.scan_ok();
    for (const char* changed : {"usb", "usb/day"}) {
        auto r = f.scan(f.path(changed));
        ASSERT_TRUE(r.ok()) << r.error().display();
        EXPECT_EQ(r->files, 0u) << changed;
    }
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM media"), 1);
    EXPECT_EQ(f.media_id("usb/b.jpg"), -1);
    ASSERT_TRUE(usb.unmount());
    f.scan_ok();
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM media"), 1);
}

}  // namespace
}  // namespace kestil::indexer
