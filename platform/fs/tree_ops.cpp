// Folder swaps and removals with the *at() calls, so no path is resolved twice.
#include "platform/fs/tree_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace kestil::platform {
namespace {

// Removes, swaps and renames folder trees and answers what must be known beforehand. Removal goes
// depth first: remove_tree looks at the top entry, and empty_folder lists each folder with
// entry_names, then handles the names relative to the open descriptor. Entries that are already
// gone when they are to be deleted count as done, but any other error ends the removal at once and
// leaves the rest in place. Swap and rename each leave the whole decision to one renameat2 call.
std::string failure(const std::string& what, const std::string& path, int errnum) {
    return "cannot " + what + " " + path + ": " + os_error_text(errnum);
}

// Empties the folder open as `dir` (which this call owns) and everything below it.
Status empty_folder(UniqueFd dir, const std::string& shown) {
    const int fd = dir.get();
    // The names are all gathered before anything is deleted, so the removals cannot disturb a
    // listing in progress.
    auto names = entry_names(fd);
    if (!names) return err("cannot list " + shown + ": " + names.error());
    for (const auto& name : *names) {
        struct stat st{};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return err(failure("inspect", shown + "/" + name, errno));
        }
        if (S_ISDIR(st.st_mode)) {
            // If the folder is replaced by a link after the fstatat, O_NOFOLLOW makes this open
            // fail instead of leading the removal outside the tree.
            UniqueFd child(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child.valid()) return err(failure("open", shown + "/" + name, errno));
            // The folder must be empty before AT_REMOVEDIR can succeed. Ownership of the
            // descriptor passes to the call, so each level of nesting holds one open while its
            // contents are removed.
            if (auto ok = empty_folder(std::move(child), shown + "/" + name); !ok) return ok;
            if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                return err(failure("remove", shown + "/" + name, errno));
        } else if (::unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) {
            return err(failure("remove", shown + "/" + name, errno));
        }
    }
    return {};
}

}  // namespace

Result<std::vector<std::string>> entry_names(int dir_fd) {
    // Opening "." creates a new open file description; dup would share the read position with
    // dir_fd.
    const int own = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return err(os_error_text(errno));
    DIR* listing = ::fdopendir(own);
    if (!listing) {
        // Saved first because close may overwrite errno.
        const int e = errno;
        ::close(own);
        return err(os_error_text(e));
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    while (const dirent* e = ::readdir(listing)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    // Taken before closedir, which can change errno and hide a listing that broke off early.
    const int read_errno = errno;
    ::closedir(listing);
    if (read_errno != 0) return err(os_error_text(read_errno));
    return names;
}

Status exchange_paths(const std::string& a, const std::string& b) {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
        return err(failure("swap", a + " and " + b, errno));
    return {};
}

Status rename_no_replace(const std::string& from, const std::string& to) {
    // The kernel checks for an existing target within the rename itself, so no other process can
    // create one between check and rename.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        return err(failure("rename", from + " to " + to, errno));
    return {};
}

Status remove_tree(const std::string& path) {
    struct stat st{};
    // lstat describes a link itself, so a link to a folder goes to the unlink below and its target
    // stays untouched.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return err(failure("inspect", path, errno));
    }
    if (S_ISDIR(st.st_mode)) {
        UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dir.valid()) return err(failure("open", path, errno));
        if (auto ok = empty_folder(std::move(dir), path); !ok) return ok;
        if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return err(failure("remove", path, errno));
        return {};
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return err(failure("remove", path, errno));
    return {};
}

Result<std::uint64_t> available_bytes(const std::string& path) {
    struct statvfs s{};
    if (::statvfs(path.c_str(), &s) != 0) return err(os_error_text(errno));
    // f_bavail leaves out blocks reserved for privileged users and counts in units of f_frsize:
    // 1000 blocks of 4096 give 4096000 bytes. The casts make the product 64 bits wide.
    return static_cast<std::uint64_t>(s.f_bavail) * static_cast<std::uint64_t>(s.f_frsize);
}

bool can_write_dir(const std::string& dir) {
    // AT_EACCESS tests the effective user and group, which later calls will act under. Changing
    // entries needs search permission on the folder as well as write permission.
    return ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace kestil::platform
