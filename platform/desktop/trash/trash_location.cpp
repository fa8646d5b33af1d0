// Choosing and opening trash directories.
#include "platform/desktop/trash/trash_location.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/path_key.h"
#include "platform/os_error.h"

namespace kestil::platform {

namespace {

// Matched whole and case-sensitively against the mount table's type field, so a type mounted
// through FUSE needs its own "fuse." entry. A type in none of the three tables counts as one that
// can hold a trash.
constexpr std::string_view kNetworkTypes[] = {
    "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph", "glusterfs", "fuse.glusterfs", "sshfs",
    "fuse.sshfs", "davfs", "fuse.davfs2", "fuse.rclone",
};
constexpr std::string_view kOpticalTypes[] = {"iso9660", "udf"};
constexpr std::string_view kMemoryTypes[] = {"tmpfs", "ramfs", "devtmpfs", "hugetlbfs"};

template <std::size_t N>
bool listed(const std::string_view (&types)[N], std::string_view type) {
    return std::find(std::begin(types), std::end(types), type) != std::end(types);
}

// The umask can only take bits away from this mode. A directory that already exists keeps the mode
// it has.
constexpr mode_t kTrashMode = 0700;

std::string failed(const std::string& what, int e) { return what + ": " + os_error_text(e); }

// Creates `name` in `dir` unless it exists, then opens it without following a link: it must be a
// directory, and of `uid` when one is given.
Result<UniqueFd, TrashOpenError> open_own_directory_at(int dir, const char* name, const std::string& shown,
                                                       std::optional<uid_t> uid) {
    // EEXIST is accepted for whatever holds the name, be it a directory, a file or a link; the
    // checks after the open sort those out.
    if (::mkdirat(dir, name, kTrashMode) != 0 && errno != EEXIST)
        return err(TrashOpenError{false, failed("cannot create " + shown, errno)});
    // With O_PATH, O_NOFOLLOW opens a link itself instead of failing, which lets the fstat below
    // tell a link from other errors and set `linked`. Adding O_DIRECTORY here would turn that case
    // into a plain open failure.
    UniqueFd fd(::openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return err(TrashOpenError{false, failed("cannot open " + shown, errno)});
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return err(TrashOpenError{false, failed("cannot examine " + shown, errno)});
    if (S_ISLNK(st.st_mode)) return err(TrashOpenError{true, shown + " is a symbolic link"});
    if (!S_ISDIR(st.st_mode)) return err(TrashOpenError{false, shown + " is not a directory"});
    // Callers pass no uid for "files" and "info", since the directory above them has already been
    // checked for its owner.
    if (uid && st.st_uid != *uid) return err(TrashOpenError{false, shown + " belongs to another user"});
    return fd;
}

// Opens "files" and "info" below an opened trash directory; neither may be a link, and both must be
// on `device`.
Result<TrashDirectory, TrashOpenError> open_trash_parts(int trash, std::string root, std::string topdir,
                                                        std::uint64_t device) {
    auto files = open_own_directory_at(trash, "files", root + "/files", std::nullopt);
    if (!files) return err(std::move(files).error());
    auto info = open_own_directory_at(trash, "info", root + "/info", std::nullopt);
    if (!info) return err(std::move(info).error());
    for (int fd : {files->get(), info->get()}) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return err(TrashOpenError{false, failed("cannot examine " + root, errno)});
        // Either folder can be a mount point or a subvolume of its own. A rename into it would
        // then fail, so the mismatch is reported here, before a record is written.
        if (static_cast<std::uint64_t>(st.st_dev) != device)
            return err(TrashOpenError{false, root + " is on another file system"});
    }
    return TrashDirectory{std::move(files).value(), std::move(info).value(), std::move(root), std::move(topdir)};
}

// The device of `path` itself (a link there counts where the link lies), or of its nearest
// existing ancestor.
std::optional<std::uint64_t> device_of_nearest(std::string path) {
    // Only the first look uses lstat, so a link in the trash's own place is judged by where it
    // lies. Ancestors are followed, because directories made below a linked ancestor end up where
    // the link leads.
    bool itself = true;
    for (;;) {
        struct stat st {};
        if ((itself ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st)) == 0)
            return static_cast<std::uint64_t>(st.st_dev);
        itself = false;
        // Climbing goes on only while the path is missing. Another error, such as denied access,
        // gives no device, and open_home_trash then answers as it does for a trash that lies
        // elsewhere.
        if (errno != ENOENT || path == "/") return std::nullopt;
        path = parent_path(path);
        if (path.empty()) return std::nullopt;
    }
}

// mkdir -p with 0700 for every directory it creates.
Status make_directories(const std::string& path) {
    std::string at;
    // Each round takes one more component: for "/a/b", `end` is 2 and then 4, giving "/a" and
    // "/a/b", and `start` becomes 5, past the size of 4. Starting at 1 steps over the leading
    // slash.
    for (std::size_t start = 1; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        at = path.substr(0, end);
        start = end + 1;
        // Doubled slashes and the root itself yield a prefix ending in "/", which names nothing
        // new to create.
        if (at.empty() || at.back() == '/') continue;
        if (::mkdir(at.c_str(), kTrashMode) != 0 && errno != EEXIST) return err(failed("cannot create " + at, errno));
    }
    return {};
}

}  // namespace

std::string read_self_mountinfo() {
    std::ifstream in("/proc/self/mountinfo", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TrashlessFileSystem trashless_file_system(std::string_view fs_type) {
    if (listed(kNetworkTypes, fs_type)) return TrashlessFileSystem::network;
    if (listed(kOpticalTypes, fs_type)) return TrashlessFileSystem::optical;
    if (listed(kMemoryTypes, fs_type)) return TrashlessFileSystem::memory;
    return TrashlessFileSystem::none;
}

bool trash_refuses_file_system(std::string_view fs_type) {
    return trashless_file_system(fs_type) != TrashlessFileSystem::none;
}

std::optional<MountInfoEntry> trash_mount_for(const std::vector<MountInfoEntry>& mounts,
                                              std::string_view canonical_path, std::uint64_t device) {
    // Two candidates are kept in one pass: the best mount with the file's device number, and the
    // best one regardless of it, used only when no device matches. For "/home/u/a" with "/" and
    // "/home" mounted from the same device, the mount point of 5 characters beats the one of 1.
    const MountInfoEntry* same_device = nullptr;
    const MountInfoEntry* any_device = nullptr;
    for (const auto& m : mounts) {
        if (!path_is_within(canonical_path, m.mount_point)) continue;
        // The comparison is >= so that of two equal mount points the later table entry wins.
        if (!any_device || m.mount_point.size() >= any_device->mount_point.size()) any_device = &m;
        if (static_cast<std::uint64_t>(makedev(m.major, m.minor)) != device) continue;
        if (!same_device || m.mount_point.size() >= same_device->mount_point.size()) same_device = &m;
    }
    if (same_device) return *same_device;
    if (any_device) return *any_device;
    return std::nullopt;
}

std::optional<std::string> home_trash_path() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // A relative value is passed over as if unset. With "/data" the result is "/data/Trash".
    if (data && data[0] == '/') return join_path(trim_path_separators(data), "Trash");
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return join_path(trim_path_separators(home), ".local/share/Trash");
    return std::nullopt;
}

Result<std::optional<TrashDirectory>, TrashOpenError> open_home_trash(std::uint64_t device, uid_t uid) {
    auto root = home_trash_path();
    if (!root) return std::optional<TrashDirectory>{};
    // The trash may not exist yet, so its nearest existing ancestor foretells the device it would
    // get. This must come before make_directories; open_trash_parts later checks the device of the
    // real folders.
    const auto home_device = device_of_nearest(*root);
    if (!home_device || *home_device != device) return std::optional<TrashDirectory>{};
    // Only the folders above the trash are made by path, and links among them are followed. The
    // trash itself goes through open_own_directory_at, so that the link and owner checks apply to
    // it.
    const std::string parent = parent_path(*root);
    if (auto made = make_directories(parent); !made) return err(TrashOpenError{false, made.error()});
    UniqueFd above(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!above.valid()) return err(TrashOpenError{false, failed("cannot open " + parent, errno)});
    auto trash = open_own_directory_at(above.get(), file_name(*root).c_str(), *root, uid);
    if (!trash) return err(std::move(trash).error());
    // The empty topdir marks a home trash; recorded_path in the mover relies on it to keep the
    // path absolute. The descriptor of the trash itself closes on return, leaving just "files" and
    // "info" open.
    auto parts = open_trash_parts(trash->get(), *root, std::string(), device);
    if (!parts) return err(std::move(parts).error());
    return std::optional<TrashDirectory>(std::move(parts).value());
}

Result<TrashDirectory> open_topdir_trash(const std::string& topdir, std::uint64_t device, uid_t uid) {
    UniqueFd top(::open(topdir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!top.valid()) return err(failed("cannot open " + topdir, errno));
    const std::string uid_text = std::to_string(uid);
    // A failure in the shared trash does not end the call: its text is kept while the per-user
    // trash is tried, and appears only if that one fails too, as "first; second".
    std::string first_failure;

    // The administrator's shared trash: used only when it is a sticky directory and not a link.
    const std::string shared_root = join_path(topdir, ".Trash");
    // O_DIRECTORY together with O_NOFOLLOW makes the open fail for a link, and the per-user trash
    // below is used instead.
    UniqueFd shared(::openat(top.get(), ".Trash", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    // In a directory that many users can write to, the sticky bit keeps them from renaming or
    // deleting each other's entries; without it the per-user trash directory could be swapped by
    // someone else.
    if (shared.valid() && ::fstat(shared.get(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        const std::string root = join_path(shared_root, uid_text);
        auto user = open_own_directory_at(shared.get(), uid_text.c_str(), root, uid);
        if (user) {
            auto parts = open_trash_parts(user->get(), root, topdir, device);
            if (parts) return std::move(parts).value();
            first_failure = parts.error().text;
        } else {
            first_failure = user.error().text;
        }
    }

    // For uid 1000 this is ".Trash-1000", directly in the top directory.
    const std::string own_name = ".Trash-" + uid_text;
    const std::string root = join_path(topdir, own_name);
    auto user = open_own_directory_at(top.get(), own_name.c_str(), root, uid);
    if (!user) return err(first_failure.empty() ? user.error().text : first_failure + "; " + user.error().text);
    auto parts = open_trash_parts(user->get(), root, topdir, device);
    if (!parts) return err(first_failure.empty() ? parts.error().text : first_failure + "; " + parts.error().text);
    return std::move(parts).value();
}

}  // namespace kestil::platform
