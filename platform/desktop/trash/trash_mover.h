// Moving one file to the Trash (the freedesktop.org Trash layout), reporting success only when
// the very file the caller identified beforehand is what was moved. The file is renamed into the
// Trash of its own file system and never copied across file systems or deleted; its ".trashinfo"
// record is written first. A folder is refused, not trashed: this mover handles files only.
#pragma once

#include <ctime>
#include <functional>
#include <string>

#include "common/result.h"
#include "platform/desktop/trash/removal_target.h"
#include "platform/desktop/trash/trash_location.h"

namespace kestil::platform {

enum class TrashFailure : unsigned char {
    invalid_path,        // not absolute, NUL, or no file name
    not_a_file,          // missing, a directory, a link or another non-regular file
    identity_mismatch,   // the path names another file than the expected one (nothing moved)
    unknown_file_system, // no mount of the mount table holds the path
    refused_file_system, // a network, optical or memory-backed file system (`subject`: its type)
    home_trash_linked,   // the home trash (or its files or info folder) is a link (`subject`: the trash)
    home_trash_unusable, // the home trash is not a folder of this user or cannot be made (`subject`: the trash)
    no_trash,            // the file is not on the home trash's file system, and no trash at the top of its mount is usable
    info_not_written,    // the ".trashinfo" record could not be created
    move_failed,         // the rename failed; the file is where it was
    moved_wrong_file,    // another file took the path during the move; it was put back
    wrong_file_in_trash, // as above, but putting it back failed: it stays in the Trash, restorable
};

struct TrashError {
    TrashFailure reason = TrashFailure::move_failed;
    std::string message;  // a diagnostic for the back end
    std::string subject;  // what the reason is about, for the text the user is shown (see TrashFailure)
};

struct TrashedFile {
    std::string trash_path;  // ".../files/<name>"
    std::string info_path;   // ".../info/<name>.trashinfo"
};

struct TrashSeams {
    MountInfoReader read_mountinfo;     // default: /proc/self/mountinfo
    std::function<std::time_t()> now;   // default: the system clock
    std::function<void()> before_move;  // after the file was checked and its record written
};

// Moves the file at `path` (absolute) to the Trash when it is a regular file whose (st_dev,
// st_ino) equals `expected`:
// - the file system is looked up in the mount table; network, optical and memory-backed ones
//   are refused, and so is a path that no mount holds;
// - the home trash is used when it lies on the file's file system (and only it: an unsafe home
//   trash fails the call), else the trash at the top of the file's mount (see trash_location.h);
// - records that a move killed half-way left without their file ("info/<name>.trashinfo" with no
//   "files/<name>", older than a minute, so never another program's move in flight) are removed
//   from that trash, once a minute at most;
// - the record "info/<name>.trashinfo" is created exclusively, the file is renamed to
//   "files/<name>" without replacing anything; a name already taken gets "<stem>.2<ext>", ...;
// - the moved file is checked again: when it is not the expected one, it is put back and its
//   record removed, and the call fails.
Result<TrashedFile, TrashError> recycle_bin_delete(const std::string& path, const RecycleTargetIdentity& expected,
                                                   const TrashSeams& seams = {});

// The entry name for `attempt` (0: the name itself; n: "<stem>.<n+1><ext>"), shortened so that
// "<entry>.trashinfo" stays within the 255-byte name limit.
std::string trash_entry_name(const std::string& name, unsigned attempt);

}  // namespace kestil::platform
