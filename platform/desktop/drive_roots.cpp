// Drive roots from the mount table.
#include "platform/desktop/drive_roots.h"


#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

#include "common/is_directory.h"
#include "common/path_key.h"
#include "common/utf8.h"
#include "platform/disk_info.h"

namespace kestil::platform {

namespace {

// Builds the list of drive roots by filtering the mount table against this list of file system
// types. The filter takes the table's text and the directory test as arguments, and a thin wrapper
// feeds it the live table of this process.
constexpr std::array<std::string_view, 30> kRealTypes = {
    "ext2", "ext3", "ext4", "xfs", "btrfs", "f2fs", "jfs", "reiserfs", "nilfs2", "bcachefs",
    "zfs", "vfat", "msdos", "exfat", "ntfs", "ntfs3", "fuseblk", "hfs", "hfsplus", "apfs",
    "udf", "iso9660", "nfs", "nfs4", "cifs", "smb3", "fuse.sshfs", "9p", "virtiofs", "drvfs",
};

}  // namespace

bool is_real_file_system(std::string_view fs_type) {
    return std::find(kRealTypes.begin(), kRealTypes.end(), fs_type) != kRealTypes.end();
}

std::vector<std::string> drive_roots_from_mountinfo(std::string_view mountinfo, const IsDirectory& is_directory) {
    std::vector<std::string> roots;
    for (const auto& entry : parse_mountinfo(mountinfo)) {
        if (!is_real_file_system(entry.fs_type)) continue;
        if (entry.mount_point.empty() || entry.mount_point.front() != '/') continue;
        if (!is_valid_utf8(entry.mount_point)) continue;
        if (entry.mount_point != "/" && !is_directory(entry.mount_point)) continue;
        roots.push_back(entry.mount_point);
    }
    // Added whether or not the table lists it; a second "/" goes with the duplicates below. It
    // sorts first because it is a prefix of the other absolute paths.
    roots.push_back("/");
    std::sort(roots.begin(), roots.end());
    // std::unique drops only neighbouring repeats, so the sort must come before it.
    roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
    return roots;
}

std::vector<std::string> list_drive_roots() {
    std::ifstream in("/proc/self/mountinfo", std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    return drive_roots_from_mountinfo(text.str(), kestil::is_directory);
}

}  // namespace kestil::platform
