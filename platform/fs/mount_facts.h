// Facts about the mount that holds a path, for readers that go to the device underneath a file
// system instead of through it: which mount it is, whether its file system is read-only, who
// mounted a FUSE file system, flushing a file system, and noticing any change of the mount table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/disk_info.h"
#include "platform/unique_fd.h"

namespace kestil::platform {

// The mount of `mounts` that shows `canonical_path` (absolute, links resolved): among the mounts
// of the path's device number `st_dev` whose mount point contains the path, the one with the
// longest mount point, the later one on a tie (it is stacked on top).
std::optional<MountInfoEntry> mount_holding(const std::vector<MountInfoEntry>& mounts,
                                            const std::string& canonical_path, std::uint64_t st_dev);

// The mount point above `canonical_path` (absolute, links resolved): the longest mount point of
// `mounts` that contains it, the later one on a tie. Unlike mount_holding it does not go by the
// device, so a folder keeps its mount point when its disk comes back under another number.
std::optional<std::string> mount_point_above(const std::vector<MountInfoEntry>& mounts,
                                             const std::string& canonical_path);

// The file system a directory lies on: its device number (st_dev) and the mount point above it,
// which is none when the mount table cannot be read.
struct FileSystemPlace {
    std::uint64_t device = 0;
    std::optional<std::string> mount_point;
};
Result<FileSystemPlace> file_system_place(const std::string& directory,
                                          const std::string& mountinfo_path = kMountInfoPath);

// Mount points of `mounts` strictly inside `canonical_path`: the subtrees that other mounts cover.
std::vector<std::string> mount_points_below(const std::vector<MountInfoEntry>& mounts,
                                            const std::string& canonical_path);

// Whether a comma-separated option list ("ro,relatime") holds `word` as one of its items.
bool has_mount_option(std::string_view options, std::string_view word);

// The file system itself is read-only (its super-block options say "ro"): no mount of it can write.
bool file_system_read_only(const MountInfoEntry& mount);

// Whether the file system is served by a FUSE daemon, and the user who mounted it (its
// "user_id=" option); none for other file systems or when the option is missing.
bool is_fuse_mount(const MountInfoEntry& mount);
std::optional<std::uint32_t> fuse_mount_owner(const MountInfoEntry& mount);

// What a mount's source names: a block device, an image file, or nothing usable.
struct DeviceNode {
    bool exists = false;
    bool block = false;    // a block device node
    bool regular = false;  // an image file
    std::uint64_t rdev = 0;
    // "block:MAJ:MIN" for a device, "file:DEV:INO" for a file: the same device under any name.
    std::string identity;
};
DeviceNode device_node(const std::string& path);

// Whether `node` is the block device the kernel mounted (the mount's device number).
bool is_mounted_device(const DeviceNode& node, const MountInfoEntry& mount);

// Writes the dirty data of the file system holding `path` to its device (syncfs). Fails with the
// system's text in the process locale.
Status sync_file_system(const std::string& path);

// Reads the whole mount table text; the error is the OS error text.
Result<std::string> read_mount_table(const std::string& mountinfo_path = kMountInfoPath);

// Notices any mount, unmount or remount in this process's mount namespace after its creation. The
// kernel reports such a change once per open file, so the answer is remembered. A table that
// cannot be watched counts as changed.
class MountTableWatch {
public:
    explicit MountTableWatch(const std::string& mountinfo_path = kMountInfoPath);
    bool changed();

private:
    UniqueFd fd_;
    bool changed_ = false;
};

}  // namespace kestil::platform
