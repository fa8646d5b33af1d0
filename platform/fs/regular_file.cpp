// Locate first, examine, then read through the located descriptor.
#include "platform/fs/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/os_error.h"

namespace kestil::platform {

namespace {

// Opens, reads and names files through descriptors, so that the type check and the later use
// concern the same inode. open_regular_file pins the file with O_PATH, checks its type and only
// then obtains a readable descriptor; read_regular_file builds on it and adds a size limit. The
// /proc/self/fd links serve both to reopen a pinned file and to ask the kernel for a descriptor's
// path. System failures carry their errno, while refusals made here carry 0.
FileOpenError os_failure(int e) { return FileOpenError{e, os_error_text(e)}; }

std::string fd_link(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

// ENOTDIR counts as well: "a/b" cannot exist when "a" is a plain file.
bool FileOpenError::not_found() const { return os_error == ENOENT || os_error == ENOTDIR; }

const char* file_type_name(unsigned mode) {
    switch (mode & S_IFMT) {
        case S_IFREG: return "a regular file";
        case S_IFDIR: return "a directory";
        case S_IFLNK: return "a symbolic link";
        case S_IFIFO: return "a FIFO";
        case S_IFSOCK: return "a socket";
        default: return "a device";
    }
}

Result<UniqueFd, FileOpenError> open_regular_file(const std::string& path, FileAccess access) {
    // c_str() ends at the first NUL, so a path holding "a", NUL, "b" would open "a" instead; it is
    // reported as missing.
    if (path.empty() || path.find('\0') != std::string::npos) return err(os_failure(ENOENT));
    UniqueFd located(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!located.valid()) return err(os_failure(errno));
    struct stat st {};
    if (::fstat(located.get(), &st) != 0) return err(os_failure(errno));
    // O_PATH with O_NOFOLLOW opens a link itself instead of failing, so links are refused here, by
    // type.
    if (!S_ISREG(st.st_mode))
        return err(FileOpenError{0, std::string("not a regular file: ") + file_type_name(st.st_mode), false,
                                 st.st_mode & S_IFMT});
    if (access == FileAccess::locate) return located;

    // Reopening the O_PATH descriptor through /proc opens exactly the examined inode.
    UniqueFd opened(::open(fd_link(located.get()).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (opened.valid()) return opened;
    // The inode is already pinned, so ENOENT here points to a missing /proc; other errors, such as
    // denied permission, are final.
    if (errno != ENOENT) return err(os_failure(errno));
    // Without /proc: open by name and accept it only when it is still the examined file.
    opened = UniqueFd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!opened.valid()) return err(os_failure(errno));
    struct stat again {};
    if (::fstat(opened.get(), &again) != 0) return err(os_failure(errno));
    // Device and inode together identify the file. The first descriptor is still open, so its
    // inode number cannot be reused meanwhile.
    if (again.st_dev != st.st_dev || again.st_ino != st.st_ino || !S_ISREG(again.st_mode))
        return err(FileOpenError{0, "the file was replaced while it was opened"});
    return opened;
}

Result<std::string, FileOpenError> read_regular_file(const std::string& path, std::size_t max_bytes) {
    auto fd = open_regular_file(path);
    if (!fd) return err(std::move(fd).error());
    const auto too_large = [&] {
        return FileOpenError{0, "the file is larger than " + std::to_string(max_bytes) + " bytes", true};
    };
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return err(os_failure(errno));
    // Refuses by the stated size before memory is reserved. The loop below checks again, because
    // the file may grow after this fstat.
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return err(too_large());
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const std::size_t room = max_bytes - bytes.size() + 1;  // one byte more tells a grown file
        const ssize_t n = ::read(fd->get(), buf, std::min(sizeof buf, room));
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(os_failure(errno));
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
        // With a limit of 10 and 10 bytes held, the next read asks for 1 byte: getting none means
        // the end, getting one makes 11 and the file is refused.
        if (bytes.size() > max_bytes) return err(too_large());
    }
    return bytes;
}

Result<std::string, FileOpenError> final_path_of(int fd) {
    std::string buf(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(fd_link(fd).c_str(), buf.data(), buf.size());
        if (n < 0) return err(os_failure(errno));
        // readlink cuts a long result silently and adds no NUL, so a completely filled buffer may
        // be truncated. 256 bytes in a buffer of 256 lead to another try with 512.
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            break;
        }
        buf.resize(buf.size() * 2);
    }
    // Pipes and sockets read as "pipe:[...]" or "socket:[...]", without a leading slash.
    if (buf.empty() || buf.front() != '/') return err(FileOpenError{0, "the descriptor has no path: " + buf});
    // A file without a name reads as "<old path> (deleted)", which is no path at all.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return err(os_failure(errno));
    if (st.st_nlink == 0) return err(os_failure(ENOENT));
    return buf;
}

}  // namespace kestil::platform
