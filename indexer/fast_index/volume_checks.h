// Which roots the fast index can serve: a folder on a mounted NTFS file system (the kernel's
// ntfs3 or ntfs driver, or ntfs-3g through FUSE) whose device or image the reader can open.
// Validation finds the mount that shows the folder in /proc/self/mountinfo, the device under it,
// and the folder's path inside the volume, which is what the reader's paths are compared with.
// Paths are compared byte for byte, as everywhere in the program: NTFS stores each name with its
// case, both Linux drivers show that stored case, and the walk sees the same bytes.
#pragma once

#include <string>
#include <vector>

#include "indexer/fast_index/fast_index_error.h"

namespace kestil::fast_index {

struct FastIndexRoot {
    std::string path;         // the root folder, links resolved
    std::string mount_point;  // of the file system that shows it
    std::string fs_type;      // as mountinfo names it
    std::string device;       // the block device or image file that holds the volume
    std::string volume_id;    // the device's identity: catalogues are kept per volume id
    std::string device_path;  // the folder's path inside the volume: "/" for its root folder
    bool read_only = false;   // the file system is read-only, so nothing can change the volume
    // Paths inside the volume below the root that another mount covers (a walk does not see them).
    std::vector<std::string> covered;
};

struct VolumeCheckConfig {
    std::string mountinfo_path = "/proc/self/mountinfo";
};

// Errors: a bare OS error text when the path cannot be resolved; `fastIndex.mountPathCheckFailed`
// with {error} when the mount table cannot be read or holds no mount for the path;
// `fastIndex.localRootOnly` when the mount is not backed by a local block device or image file
// (network and memory file systems, a FUSE file system that a user other than root mounted, a
// source that is not the mounted device); `fastIndex.mountRootUnsupported` when the mount shows a
// folder of its file system that no longer exists.
FxResult<FastIndexRoot> validate_fast_index_root(const std::string& path, const VolumeCheckConfig& config = {});

// Whether the mount type is one the NTFS drivers use.
bool is_ntfs_mount_type(const std::string& fs_type);

// Whether `path` can use the fast index: it validates, its mount has an NTFS driver's type, and
// its device shows an NTFS boot sector. A kernel NTFS mount whose device this process may not
// read still counts (the privileged helper reads it); a FUSE mount must show its boot sector,
// since other FUSE file systems share its types. Never fails.
bool is_ntfs_volume(const std::string& path, const VolumeCheckConfig& config = {});

}  // namespace kestil::fast_index
