// Locating the file a removal is meant for.
#include "platform/desktop/trash/removal_target.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/os_error.h"

namespace kestil::platform {

// Opens the file a removal names and gathers its identity and final path. Both are read through
// the same open descriptor, not by looking the path up again, so a rename in between cannot mix
// two files.
Result<RecycleTargetIdentity, FileOpenError> recycle_identity_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Copied at once, since building the message could change errno.
        const int e = errno;
        return err(FileOpenError{e, os_error_text(e)});
    }
    return RecycleTargetIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

Result<RemovalTarget, FileOpenError> open_removal_target(const std::string& path) {
    // A NUL inside the path would end it early in a system call: "/a\0b" would name "/a".
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
        return err(FileOpenError{EINVAL, "not an absolute path"});
    auto fd = open_regular_file(path, FileAccess::locate);
    if (!fd) return err(std::move(fd).error());
    auto identity = recycle_identity_of(fd->get());
    if (!identity) return err(std::move(identity).error());
    auto canonical = final_path_of(fd->get());
    if (!canonical) return err(std::move(canonical).error());
    return RemovalTarget{std::move(fd).value(), std::move(canonical).value(), *identity};
}

}  // namespace kestil::platform
