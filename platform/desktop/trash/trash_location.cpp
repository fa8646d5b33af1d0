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

constexpr std::string_view kRefusedTypes[] = {
    // network
    "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph", "glusterfs", "fuse.glusterfs", "sshfs",
    "fuse.sshfs", "davfs", "fuse.davfs2", "fuse.rclone",
    // optical
    "iso9660", "udf",
    // memory
    "tmpfs", "ramfs", "devtmpfs", "hugetlbfs",
};

constexpr mode_t kTrashMode = 0700;

std::string failed(const std::string& what, int e) { return what + ": " + os_error_text(e); }

// Creates `name` in `dir` unless it exists, then opens it as a directory without following a link.
Result<UniqueFd> ensure_directory_at(int dir, const char* name, const std::string& shown) {
    if (::mkdirat(dir, name, kTrashMode) != 0 && errno != EEXIST) return err(failed("cannot create " + shown, errno));
    UniqueFd fd(::openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return err(failed("cannot open " + shown, errno));
    return fd;
}

// Opens "files" and "info" below an opened trash directory; both must be on `device`.
Result<TrashDirectory> open_trash_parts(int trash, std::string root, std::string topdir, std::uint64_t device) {
    auto files = ensure_directory_at(trash, "files", root + "/files");
    if (!files) return err(std::move(files).error());
    auto info = ensure_directory_at(trash, "info", root + "/info");
    if (!info) return err(std::move(info).error());
    for (int fd : {files->get(), info->get()}) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return err(failed("cannot examine " + root, errno));
        if (static_cast<std::uint64_t>(st.st_dev) != device) return err(root + " is on another file system");
    }
    return TrashDirectory{std::move(files).value(), std::move(info).value(), std::move(root), std::move(topdir)};
}

// The device of `path`, or of its nearest existing ancestor.
std::optional<std::uint64_t> device_of_nearest(std::string path) {
    for (;;) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) return static_cast<std::uint64_t>(st.st_dev);
        if (errno != ENOENT || path == "/") return std::nullopt;
        path = parent_path(path);
        if (path.empty()) return std::nullopt;
    }
}

// mkdir -p with 0700 for every directory it creates.
Status make_directories(const std::string& path) {
    std::string at;
    for (std::size_t start = 1; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        at = path.substr(0, end);
        start = end + 1;
        if (at.empty() || at.back() == '/') continue;
        if (::mkdir(at.c_str(), kTrashMode) != 0 && errno != EEXIST) return err(failed("cannot create " + at, errno));
    }
    return {};
}

// A per-user trash directory must be ours and a real directory (opened without following links).
Status owned_by(int fd, uid_t uid, const std::string& shown) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return err(failed("cannot examine " + shown, errno));
    if (!S_ISDIR(st.st_mode)) return err(shown + " is not a directory");
    if (st.st_uid != uid) return err(shown + " belongs to another user");
    return {};
}

}  // namespace

std::string read_self_mountinfo() {
    std::ifstream in("/proc/self/mountinfo", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool trash_refuses_file_system(std::string_view fs_type) {
    return std::find(std::begin(kRefusedTypes), std::end(kRefusedTypes), fs_type) != std::end(kRefusedTypes);
}

std::optional<MountInfoEntry> trash_mount_for(const std::vector<MountInfoEntry>& mounts,
                                              std::string_view canonical_path, std::uint64_t device) {
    const MountInfoEntry* same_device = nullptr;
    const MountInfoEntry* any_device = nullptr;
    for (const auto& m : mounts) {
        if (!path_is_within(canonical_path, m.mount_point)) continue;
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
    if (data && data[0] == '/') return join_path(trim_path_separators(data), "Trash");
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return join_path(trim_path_separators(home), ".local/share/Trash");
    return std::nullopt;
}

Result<TrashDirectory> open_home_trash(std::uint64_t device) {
    auto root = home_trash_path();
    if (!root) return err("no home trash: neither XDG_DATA_HOME nor HOME is an absolute path");
    const auto home_device = device_of_nearest(*root);
    if (!home_device || *home_device != device) return err("the home trash is on another file system");
    if (auto made = make_directories(*root); !made) return err(made.error());
    UniqueFd trash(::open(root->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!trash.valid()) return err(failed("cannot open " + *root, errno));
    return open_trash_parts(trash.get(), *root, "", device);
}

Result<TrashDirectory> open_topdir_trash(const std::string& topdir, std::uint64_t device, uid_t uid) {
    UniqueFd top(::open(topdir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!top.valid()) return err(failed("cannot open " + topdir, errno));
    const std::string uid_text = std::to_string(uid);
    std::string first_failure;

    // The administrator's shared trash: used only when it is a sticky directory and not a link.
    const std::string shared_root = join_path(topdir, ".Trash");
    UniqueFd shared(::openat(top.get(), ".Trash", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (shared.valid() && ::fstat(shared.get(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        const std::string root = join_path(shared_root, uid_text);
        auto user = ensure_directory_at(shared.get(), uid_text.c_str(), root);
        Status usable = user ? owned_by(user->get(), uid, root) : Status(err(user.error()));
        if (usable) {
            auto parts = open_trash_parts(user->get(), root, topdir, device);
            if (parts) return parts;
            first_failure = parts.error();
        } else {
            first_failure = usable.error();
        }
    }

    const std::string own_name = ".Trash-" + uid_text;
    const std::string root = join_path(topdir, own_name);
    auto user = ensure_directory_at(top.get(), own_name.c_str(), root);
    if (!user) return err(first_failure.empty() ? user.error() : first_failure + "; " + user.error());
    if (auto usable = owned_by(user->get(), uid, root); !usable)
        return err(first_failure.empty() ? usable.error() : first_failure + "; " + usable.error());
    return open_trash_parts(user->get(), root, topdir, device);
}

}  // namespace kestil::platform
