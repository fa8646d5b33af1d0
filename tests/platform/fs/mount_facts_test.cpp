// Mount facts: the mountinfo fields the fast index reads, the mount that shows a path, options,
// FUSE owners, and the mount-table watch against a real mount.
#include "platform/fs/mount_facts.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace kestil::platform {
namespace {

const char* kTable =
    "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
    "40 28 0:45 / /mnt/win ro,relatime shared:2 - fuseblk /dev/sdb1 ro,user_id=0,group_id=0,allow_other\n"
    "41 40 8:33 /photos /mnt/win/bind ro - ntfs3 /dev/sdc1 ro,uid=1000\n"
    "42 28 8:33 / /mnt/c rw - ntfs3 /dev/sdc1 rw\n"
    "43 40 0:46 / /mnt/win/usb rw - fuse /dev/sdd1 rw,user_id=1000,group_id=1000\n";

TEST(MountFacts, MountinfoCarriesIdRootAndBothOptionLists) {
    auto m = parse_mountinfo(kTable);
    ASSERT_EQ(m.size(), 5u);
    EXPECT_EQ(m[1].mount_id, 40u);
    EXPECT_EQ(m[1].root, "/");
    EXPECT_EQ(m[1].mount_options, "ro,relatime");
    EXPECT_EQ(m[1].super_options, "ro,user_id=0,group_id=0,allow_other");
    EXPECT_EQ(m[2].root, "/photos");
}

TEST(MountFacts, TheMountOfAPathIsTheDeepestOfItsDevice) {
    auto m = parse_mountinfo(kTable);
    auto bind = mount_holding(m, "/mnt/win/bind/2024", makedev(8, 33));
    ASSERT_TRUE(bind);
    EXPECT_EQ(bind->mount_point, "/mnt/win/bind");
    auto c = mount_holding(m, "/mnt/c/x", makedev(8, 33));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->mount_point, "/mnt/c");
    EXPECT_FALSE(mount_holding(m, "/mnt/win/x", makedev(8, 33)));
    EXPECT_EQ(mount_points_below(m, "/mnt/win"), (std::vector<std::string>{"/mnt/win/bind", "/mnt/win/usb"}));
    EXPECT_TRUE(mount_points_below(m, "/mnt/win/bind").empty());
}

// A folder's mount point goes by path alone, so that a disk that comes back under another device
// number still sits under the same mount point.
TEST(MountFacts, TheMountPointAboveAPathIsTheDeepestThatHoldsIt) {
    auto m = parse_mountinfo(std::string(kTable) + "44 28 0:47 / /mnt/c rw - tmpfs none rw\n");
    const std::pair<const char*, const char*> cases[] = {
        {"/home/u/Pictures", "/"},
        {"/", "/"},
        {"/mnt/win", "/mnt/win"},
        {"/mnt/win/usb/2024/a", "/mnt/win/usb"},
        {"/mnt/winter", "/"},    // a name that merely begins like a mount point
        {"/mnt/c/x", "/mnt/c"},  // two mounts on one place: the later one is on top
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(mount_point_above(m, path), std::optional<std::string>(want)) << path;
    EXPECT_EQ(mount_point_above(parse_mountinfo(""), "/x"), std::nullopt);
}

TEST(MountFacts, TheFileSystemOfAFolderIsItsDeviceAndTheMountPointAboveIt) {
    testing::TempDir dir;
    const std::string folder = dir.path() + "/disk/Photos";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directory_symlink(dir.path() + "/disk", dir.path() + "/link");
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    const std::string table = dir.path() + "/mountinfo";
    std::ofstream(table) << "28 1 254:0 / / rw - ext4 /dev/vda rw\n"
                         << "50 28 7:0 / " << dir.path() << "/disk rw - ext4 /dev/loop0 rw\n";
    // Links are resolved before the mount table is asked.
    for (const std::string& path : {folder, dir.path() + "/link/Photos"}) {
        auto place = file_system_place(path, table);
        ASSERT_TRUE(place.ok()) << place.error();
        EXPECT_EQ(place->device, static_cast<std::uint64_t>(st.st_dev));
        EXPECT_EQ(place->mount_point, std::optional<std::string>(dir.path() + "/disk")) << path;
    }
    // Without a readable table the device is still known.
    auto blind = file_system_place(folder, dir.path() + "/missing");
    ASSERT_TRUE(blind.ok());
    EXPECT_EQ(blind->mount_point, std::nullopt);
    EXPECT_FALSE(file_system_place(dir.path() + "/gone", table).ok());
}

TEST(MountFacts, OptionsAndOwners) {
    auto m = parse_mountinfo(kTable);
    EXPECT_TRUE(file_system_read_only(m[1]));
    EXPECT_FALSE(file_system_read_only(m[3]));
    EXPECT_TRUE(has_mount_option("rw,ro", "ro"));
    EXPECT_FALSE(has_mount_option("rw,rox", "ro"));
    EXPECT_EQ(fuse_mount_owner(m[1]), std::optional<std::uint32_t>(0));
    EXPECT_EQ(fuse_mount_owner(m[4]), std::optional<std::uint32_t>(1000));
    EXPECT_FALSE(fuse_mount_owner(m[2])) << "not FUSE";
    MountInfoEntry odd = m[1];
    odd.super_options = "ro,user_id=x";
    EXPECT_FALSE(fuse_mount_owner(odd));
}

bool run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(MountFacts, TheWatchNoticesAMountAndRemembersIt) {
    kestil::testing::TempDir dir;
    // A plain file never reports a change (and other tests may mount while this one runs, so the
    // real table is only checked for the change this test makes).
    std::ofstream(dir.file("plain")) << "x";
    EXPECT_FALSE(MountTableWatch(dir.file("plain")).changed());
    MountTableWatch watch;
    const std::string point = dir.file("m");
    std::filesystem::create_directories(point);
    if (!run({"mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", point})) GTEST_SKIP() << "cannot mount tmpfs here";
    run({"umount", point});
    EXPECT_TRUE(watch.changed());
    EXPECT_TRUE(watch.changed()) << "the kernel reports it once; the watch keeps it";
    EXPECT_TRUE(MountTableWatch(dir.file("no-such-table")).changed());
}

TEST(MountFacts, SyncingAFileSystem) {
    kestil::testing::TempDir dir;
    EXPECT_TRUE(sync_file_system(dir.path()));
    EXPECT_FALSE(sync_file_system(dir.file("missing")));
}

}  // namespace
}  // namespace kestil::platform
