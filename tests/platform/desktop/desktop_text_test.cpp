// The small readers behind the folder picker: Unicode lower-casing and repair, user-dirs.dirs,
// and the drive roots taken from a mount table.
#include <gtest/gtest.h>

#include "platform/desktop/drive_roots.h"
#include "platform/desktop/xdg_user_dirs.h"
#include "platform/text/unicode_text.h"

namespace kestil::platform {
namespace {

// Feeds fixed texts to three independent readers and compares whole results, so an extra or
// missing entry fails as surely as a wrong one. Nothing here reads the real user-dirs file or
// mount table: the home folder and the directory check are passed in. Bad input is repaired or
// skipped; in the first test the byte 0xFF becomes U+FFFD while the letters around it are still
// lower-cased.
TEST(UnicodeText, LowerCaseIsTheFullMappingAndRepairsBadBytes) {
    struct Case {
        std::string in, lower;
    } cases[] = {
        {"ABC xyz", "abc xyz"},
        {"\u00c4RGER", "\u00e4rger"},            // Ä
        {"\u03a3\u0391", "\u03c3\u03b1"},        // Greek capitals
        {"\u0414\u043e\u043c", "\u0434\u043e\u043c"},  // Cyrillic
        {"\u753b\u50cf", "\u753b\u50cf"},        // no case
        {"A\xffZ", "a\ufffdz"},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_lower(c.in), c.lower) << c.in;
}

// Keys lose the "XDG_" prefix and the "_DIR" suffix. Spaces around "=", a trailing "\r" and
// escaped quotes are accepted, and the final slash of "/data/photos/" is dropped. A line without
// "=" is skipped and does not spoil the others.
TEST(UserDirs, ReadsAssignmentsAndExpandsHome) {
    const std::string text =
        "# This file is written by xdg-user-dirs-update\n"
        "XDG_DESKTOP_DIR=\"$HOME/\u30c7\u30b9\u30af\u30c8\u30c3\u30d7\"\n"
        "XDG_PICTURES_DIR=\"/data/photos/\"\n"
        "XDG_DOCUMENTS_DIR=\"$HOME\"\n"           // switched off: the home folder itself
        "XDG_VIDEOS_DIR=relative/path\n"          // unquoted: not an assignment we accept
        "XDG_MUSIC_DIR=\"Music\"\n"               // relative: refused
        "  XDG_DOWNLOAD_DIR = \"$HOME/My \\\"Files\\\"\"\r\n"
        "XDG_BROKEN\n";
    auto dirs = parse_user_dirs(text, "/home/u");
    EXPECT_EQ(dirs, (std::map<std::string, std::string>{
                        {"DESKTOP", "/home/u/\u30c7\u30b9\u30af\u30c8\u30c3\u30d7"},
                        {"PICTURES", "/data/photos"},
                        {"DOWNLOAD", "/home/u/My \"Files\""},
                    }));
    EXPECT_TRUE(parse_user_dirs("", "/home/u").empty());
}

TEST(DriveRoots, RealFileSystemsThatAreDirectoriesInByteOrder) {
    const std::string mountinfo =
        "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
        "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        "30 28 0:27 / /tmp rw - tmpfs tmpfs rw\n"
        "31 28 8:1 / /boot/efi rw - vfat /dev/sda1 rw\n"
        "32 28 0:40 / /mnt/share rw shared:5 - nfs4 server:/export rw\n"
        "33 28 254:0 /hosts /etc/hosts rw - ext4 /dev/vda rw\n"
        "34 28 8:17 / /media/u/USB\\040DISK rw - exfat /dev/sdb1 rw\n"
        "35 28 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
        "36 28 8:2 / /home rw - btrfs /dev/sda2 rw\n"
        "37 36 8:2 / /home rw - btrfs /dev/sda2 rw\n"  // mounted twice: listed once
        "38 28 8:3 / /mnt/\xff rw - ext4 /dev/sda3 rw\n"
        "garbage line\n";
    // Takes the place of a look at the disk. It rejects /etc/hosts, a single file mounted from an
    // ext4 disk, which the file system type alone would let through.
    auto is_dir = [](const std::string& p) { return p != "/etc/hosts"; };
    // "\040" in the table is an escaped space. The nfs4 line has the extra field "shared:5", so
    // the type has to be found after the "-" and not by a fixed position. The path with the byte
    // 0xFF is left out, as are proc, tmpfs and squashfs.
    EXPECT_EQ(drive_roots_from_mountinfo(mountinfo, is_dir),
              (std::vector<std::string>{"/", "/boot/efi", "/home", "/media/u/USB DISK", "/mnt/share"}));
    // Without a readable table the root still stands.
    EXPECT_EQ(drive_roots_from_mountinfo("", is_dir), (std::vector<std::string>{"/"}));
    EXPECT_TRUE(is_real_file_system("ntfs3"));
    EXPECT_FALSE(is_real_file_system("cgroup2"));
}

}  // namespace
}  // namespace kestil::platform
