// Which physical disk holds a path, and whether parallel reads would make it seek: the Linux
// queries behind the per-disk read permits (/proc/self/mountinfo and /sys/dev/block).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestil::platform {

// The mount table of this process's mount namespace.
inline constexpr const char* kMountInfoPath = "/proc/self/mountinfo";

struct MountInfoEntry {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::string mount_point;  // octal escapes (\040 ...) decoded
    std::string fs_type;
    std::string source;
    std::uint64_t mount_id = 0;
    std::string root;           // the directory of the file system shown at the mount point
    std::string mount_options;  // per mount ("ro,relatime")
    std::string super_options;  // of the file system itself ("ro,user_id=0,...")
};

// Lines that do not have the mountinfo shape are skipped.
std::vector<MountInfoEntry> parse_mountinfo(std::string_view text);

struct BlockDiskInfo {
    std::uint64_t disk_number = 0;  // device number (makedev) of the whole disk
    bool rotational = false;        // queue/rotational
    bool removable = false;         // removable
    bool usb = false;               // the device hangs off a USB controller
    bool virtual_device = false;    // virtio, loop, RAM and other software disks
    // Only fixed rotating disks on a real bus make parallel reads seek.
    bool rotating() const { return rotational && !removable && !usb && !virtual_device; }
};

struct DiskQueryConfig {
    std::string sysfs_root = "/sys";
    std::string mountinfo_path = kMountInfoPath;
};

// Stateless queries; every failure is an empty answer, never an error.
class DiskQuery {
public:
    explicit DiskQuery(DiskQueryConfig config = {});
    virtual ~DiskQuery() = default;

    // The device number of the file system holding `path` (st_dev); empty when stat fails.
    virtual std::optional<std::uint64_t> volume_of(const std::string& path) const;

    // The whole disk under a volume; empty when the volume is not backed by exactly one
    // local block device (network and memory file systems, several devices, unknown devices).
    std::optional<BlockDiskInfo> disk_of_volume(std::uint64_t volume) const;

protected:
    // The device that a block-device node names (st_rdev of e.g. /dev/sda2); a seam for tests.
    virtual std::optional<std::uint64_t> device_of_node(const std::string& node) const;

private:
    std::optional<BlockDiskInfo> disk_of_block_device(std::uint32_t major, std::uint32_t minor) const;

    DiskQueryConfig config_;
};

}  // namespace kestil::platform
