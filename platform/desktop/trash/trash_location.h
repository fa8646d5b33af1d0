// Where a trashed file goes: the user's home trash when the file lies on the same file system,
// otherwise the trash at the top of the file's own mount. A file is never copied to another file
// system, and files on network, optical or memory-backed file systems are not trashed at all.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/disk_info.h"
#include "platform/unique_fd.h"

namespace kestil::platform {

// Gives the text of the mount table; a seam so tests can say which file system holds a path.
using MountInfoReader = std::function<std::string()>;

// The text of /proc/self/mountinfo; empty when it cannot be read.
std::string read_self_mountinfo();

// Network shares (nfs, cifs, smb3, sshfs, ...), optical discs (iso9660, udf) and memory-backed
// file systems (tmpfs, ramfs, ...): the Trash would not keep their files safe, or not keep them.
enum class TrashlessFileSystem : unsigned char { none, network, optical, memory };
TrashlessFileSystem trashless_file_system(std::string_view fs_type);
bool trash_refuses_file_system(std::string_view fs_type);

// The mount that holds `canonical_path` (absolute, links resolved): among the mounts whose mount
// point contains the path, the one with the longest mount point, the later one on a tie (it is
// stacked on top); mounts of the file's device number are preferred, since file systems such as
// btrfs give nested subvolumes device numbers that no mount shows.
std::optional<MountInfoEntry> trash_mount_for(const std::vector<MountInfoEntry>& mounts,
                                              std::string_view canonical_path, std::uint64_t device);

// An opened trash: its "files" and "info" directories, both on the file's file system.
struct TrashDirectory {
    UniqueFd files;
    UniqueFd info;
    std::string root;    // the trash directory itself
    std::string topdir;  // the mount's top directory; empty for the home trash
};

// "$XDG_DATA_HOME/Trash", the variable read now; "$HOME/.local/share/Trash" when it is unset,
// empty or not absolute; none when HOME is not absolute either.
std::optional<std::string> home_trash_path();

// Why a trash that is meant to be used cannot be.
struct TrashOpenError {
    bool linked = false;  // the trash, or its "files" or "info" folder, is a symbolic link
    std::string text;
};

// The home trash, created (0700) as needed, when it lies on the file system `device`; none when it
// lies elsewhere (nothing is created then), or when there is no home. A home trash that lies on
// `device` is the only trash for files of that file system: when it is a link (itself, or its
// "files" or "info" folder), not a directory of `uid`, or cannot be made, that is an error, never
// a reason to use another trash. The trash's own place is judged without following a link there.
Result<std::optional<TrashDirectory>, TrashOpenError> open_home_trash(std::uint64_t device, uid_t uid);

// The trash at the top of a mount: "$topdir/.Trash/$uid" when "$topdir/.Trash" is a directory
// with the sticky bit and not a link, else "$topdir/.Trash-$uid"; the per-user directory is
// created (0700) as needed and must be a directory of `uid`, not a link, on `device`.
Result<TrashDirectory> open_topdir_trash(const std::string& topdir, std::uint64_t device, uid_t uid);

}  // namespace kestil::platform
