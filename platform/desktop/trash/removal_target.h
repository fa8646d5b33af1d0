// The one file a removal is meant for: located without following a link at its last component,
// known by its (st_dev, st_ino), and named by its final path with every link on the way resolved.
//
// Linux has no share modes: holding the descriptor keeps no other process from writing, renaming
// or deleting the file. What stands in for them is the identity: the Trash mover checks the very
// file before and after its move (trash_mover.h), and callers compare final paths.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"
#include "platform/fs/regular_file.h"
#include "platform/unique_fd.h"

namespace kestil::platform {

// The identity the mover expects the trashed file to have. Size and times play no part.
struct RecycleTargetIdentity {
    std::uint64_t device = 0;  // st_dev
    std::uint64_t inode = 0;   // st_ino
    bool operator==(const RecycleTargetIdentity&) const = default;
};

struct RemovalTarget {
    UniqueFd fd;                  // O_PATH: reads nothing, needs no read permission
    std::string canonical_path;   // absolute, links resolved
    RecycleTargetIdentity identity;
};

// `path` must be absolute and free of NUL. Refuses a symbolic link as the last component, a
// directory, a FIFO, a socket and a device, and a file that has lost its name meanwhile.
Result<RemovalTarget, FileOpenError> open_removal_target(const std::string& path);

// The identity of an open descriptor.
Result<RecycleTargetIdentity, FileOpenError> recycle_identity_of(int fd);

}  // namespace kestil::platform
