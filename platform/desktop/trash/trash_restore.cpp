// Putting a trashed file back where it was.
#include "platform/desktop/trash/trash_restore.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/path_key.h"
#include "platform/os_error.h"

namespace kestil::platform {

namespace {

TrashError fail(TrashFailure reason, std::string message) { return TrashError{reason, std::move(message), {}}; }

// The type is tested along with the numbers, so a directory or link does not pass even when device
// and inode agree.
bool is_expected(const struct stat& st, const RecycleTargetIdentity& expected) {
    return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_dev) == expected.device &&
           static_cast<std::uint64_t>(st.st_ino) == expected.inode;
}

}  // namespace

// The original folder must still exist, as it is not created again. The file is checked in the
// Trash, renamed, and checked once more at its destination.
Result<void, TrashError> restore_from_trash(const TrashedFile& trashed, const std::string& original_path,
                                            const RecycleTargetIdentity& expected) {
    if (original_path.empty() || original_path.front() != '/' || original_path.find('\0') != std::string::npos)
        return err(fail(TrashFailure::invalid_path, "not an absolute path"));
    const std::string trimmed = trim_path_separators(original_path);
    const std::string name = file_name(trimmed);
    if (name.empty() || name == "." || name == "..")
        return err(fail(TrashFailure::invalid_path, "no file name: " + original_path));
    const std::string folder = parent_path(trimmed);
    // The rename and the check after it both use this descriptor, so they concern the same folder
    // even if its path is changed meanwhile.
    UniqueFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return err(fail(TrashFailure::move_failed, "cannot open " + folder + ": " + os_error_text(errno)));

    struct stat st {};
    if (::lstat(trashed.trash_path.c_str(), &st) != 0 || !is_expected(st, expected))
        return err(fail(TrashFailure::not_a_file, trashed.trash_path + " is not the trashed file"));
    // RENAME_NOREPLACE makes this fail when something now holds the original name; the trashed
    // file and its record then stay as they are.
    if (::renameat2(AT_FDCWD, trashed.trash_path.c_str(), dir.get(), name.c_str(), RENAME_NOREPLACE) != 0)
        return err(fail(TrashFailure::move_failed,
                        "cannot put " + trashed.trash_path + " back to " + original_path + ": " + os_error_text(errno)));
    // The Trash is the user's own 0700 folder; an entry swapped between the check and the rename
    // is left where it now is (never moved again) and reported, with its record kept.
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !is_expected(st, expected))
        return err(fail(TrashFailure::moved_wrong_file, trashed.trash_path + " changed while it was put back"));
    ::unlink(trashed.info_path.c_str());
    // The unlink result is ignored because the file is already back. A record left behind has no
    // entry in "files", and the mover's remove_orphan_records can clear it later.
    return {};
}

}  // namespace kestil::platform
