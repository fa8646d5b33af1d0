// The drive roots of the folder picker: the mount points of the file systems that hold the
// user's files (disks, removable media, network shares), in place of drive letters.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestil::platform {

// Whether a file system type holds files of its own (ext4, btrfs, vfat, ntfs3, nfs, cifs, ...),
// as opposed to kernel views such as proc, sysfs, tmpfs, cgroup or squashfs images.
bool is_real_file_system(std::string_view fs_type);

using IsDirectory = std::function<bool(const std::string& path)>;

// "/" first, then the mount point of every real file system in `mountinfo` (the text of
// /proc/self/mountinfo) that is a directory, in byte order, each once. Mount points that are not
// UTF-8 are left out: they could not travel to the page and back unchanged.
std::vector<std::string> drive_roots_from_mountinfo(std::string_view mountinfo, const IsDirectory& is_directory);

// The same for this process: reads /proc/self/mountinfo. Never fails; "/" alone when it cannot be read.
std::vector<std::string> list_drive_roots();

}  // namespace kestil::platform
