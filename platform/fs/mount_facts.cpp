// Mount facts from /proc/self/mountinfo, syncfs and the mount-table poll.
#include "platform/fs/mount_facts.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/path_key.h"
#include "platform/os_error.h"

namespace kestil::platform {

namespace {

// Answers questions about mounts from three sources: parsed mountinfo entries that the caller
// passes in, stat calls on a path, and a descriptor held open on the mount table. The selection
// functions scan the entry vector and rely on its order to settle ties, while file_system_place
// reads and parses the table itself. Option tests walk a comma-separated list, and device numbers
// are compared in makedev form. The watch alone keeps state between calls; it has to be created
// before the table is read if changes since that reading are to be noticed.
std::optional<std::string_view> option_value(std::string_view options, std::string_view key) {
    while (!options.empty()) {
        const auto comma = options.find(',');
        const auto item = options.substr(0, comma);
        // The size test comes first so that indexing at key.size() stays in range, and the '='
        // stops a key from matching a longer name. For "user_id", the item "user_id=1000" gives
        // "1000", "user_id=" gives an empty value and a bare "user_id" is passed over.
        if (item.size() > key.size() && item.substr(0, key.size()) == key && item[key.size()] == '=')
            return item.substr(key.size() + 1);
        if (comma == std::string_view::npos) break;
        options.remove_prefix(comma + 1);
    }
    return std::nullopt;
}

}  // namespace

std::optional<MountInfoEntry> mount_holding(const std::vector<MountInfoEntry>& mounts,
                                            const std::string& canonical_path, std::uint64_t st_dev) {
    const MountInfoEntry* best = nullptr;
    for (const auto& m : mounts) {
        // A mount point that contains the path is still passed over when its device differs,
        // however long it is, so the result can be shorter than what mount_point_above finds.
        if (static_cast<std::uint64_t>(makedev(m.major, m.minor)) != st_dev) continue;
        if (!path_is_within(canonical_path, m.mount_point)) continue;
        if (!best || m.mount_point.size() >= best->mount_point.size()) best = &m;
    }
    if (!best) return std::nullopt;
    return *best;
}

std::optional<std::string> mount_point_above(const std::vector<MountInfoEntry>& mounts,
                                             const std::string& canonical_path) {
    const MountInfoEntry* best = nullptr;
    for (const auto& m : mounts) {
        if (!path_is_within(canonical_path, m.mount_point)) continue;
        if (!best || m.mount_point.size() >= best->mount_point.size()) best = &m;
    }
    if (!best) return std::nullopt;
    return best->mount_point;
}

Result<FileSystemPlace> file_system_place(const std::string& directory, const std::string& mountinfo_path) {
    struct stat st {};
    // stat follows links, so the device is that of the link's target. This is the one failure
    // reported as an error; the later steps merely leave mount_point empty.
    if (::stat(directory.c_str(), &st) != 0) return err(directory + ": " + os_error_text(errno));
    FileSystemPlace place;
    place.device = static_cast<std::uint64_t>(st.st_dev);
    // Containment is tested on path text, so links must be resolved first. With a null buffer
    // realpath allocates the result, which is why it is copied and then freed.
    char* real = ::realpath(directory.c_str(), nullptr);
    if (!real) return place;
    const std::string resolved(real);
    std::free(real);
    if (auto table = read_mount_table(mountinfo_path))
        place.mount_point = mount_point_above(parse_mountinfo(*table), resolved);
    return place;
}

std::vector<std::string> mount_points_below(const std::vector<MountInfoEntry>& mounts,
                                            const std::string& canonical_path) {
    std::vector<std::string> out;
    for (const auto& m : mounts) {
        // Leaves out mounts on the path itself, including several stacked there. A point below it
        // that is mounted twice appears twice in the result.
        if (path_key(m.mount_point) == path_key(canonical_path)) continue;
        if (path_is_within(m.mount_point, canonical_path)) out.push_back(m.mount_point);
    }
    return out;
}

bool has_mount_option(std::string_view options, std::string_view word) {
    while (!options.empty()) {
        const auto comma = options.find(',');
        // Compares whole items, so "ro" is not found in "errors=remount-ro". Without a comma,
        // substr takes the whole remainder, which covers the last item.
        if (options.substr(0, comma) == word) return true;
        if (comma == std::string_view::npos) break;
        options.remove_prefix(comma + 1);
    }
    return false;
}

// Uses the super-block options, not those of the single mount: a read-only bind mount of a
// writable file system gives false.
bool file_system_read_only(const MountInfoEntry& mount) { return has_mount_option(mount.super_options, "ro"); }

bool is_fuse_mount(const MountInfoEntry& mount) {
    const std::string_view type = mount.fs_type;
    // rfind with position 0 is a prefix test. The dot matters: "fuse.sshfs" matches, "fusectl"
    // does not.
    return type == "fuse" || type == "fuseblk" || type.rfind("fuse.", 0) == 0 || type.rfind("fuseblk.", 0) == 0;
}

std::optional<std::uint32_t> fuse_mount_owner(const MountInfoEntry& mount) {
    if (!is_fuse_mount(mount)) return std::nullopt;
    const auto digits = option_value(mount.super_options, "user_id");
    if (!digits || digits->empty()) return std::nullopt;
    std::uint32_t uid = 0;
    auto r = std::from_chars(digits->data(), digits->data() + digits->size(), uid);
    // Accepts the number only when every character was used: "1000x" stops at the x and gives
    // none, as does a value above 4294967295.
    if (r.ec != std::errc() || r.ptr != digits->data() + digits->size()) return std::nullopt;
    return uid;
}

DeviceNode device_node(const std::string& path) {
    DeviceNode n;
    struct stat st {};
    // A source such as "tmpfs" is no path; without the leading slash test it would be looked up in
    // the current directory.
    if (path.empty() || path.front() != '/' || ::stat(path.c_str(), &st) != 0) return n;
    n.exists = true;
    n.block = S_ISBLK(st.st_mode);
    n.regular = S_ISREG(st.st_mode);
    n.rdev = static_cast<std::uint64_t>(st.st_rdev);
    if (n.block) {
        n.identity = "block:" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    } else {
        // Anything that exists and is not a block device gets this form, directories and character
        // devices too, so `regular` must be checked before treating it as an image.
        n.identity = "file:" + std::to_string(static_cast<std::uint64_t>(st.st_dev)) + ":" +
                     std::to_string(static_cast<std::uint64_t>(st.st_ino));
    }
    return n;
}

bool is_mounted_device(const DeviceNode& node, const MountInfoEntry& mount) {
    // Block and character devices are numbered separately, so equal numbers mean the same device
    // only when the node is a block device.
    return node.block && node.rdev == static_cast<std::uint64_t>(makedev(mount.major, mount.minor));
}

Status sync_file_system(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return err(local_os_error_text(errno));
    if (::syncfs(fd.get()) != 0) return err(local_os_error_text(errno));
    return {};
}

Result<std::string> read_mount_table(const std::string& mountinfo_path) {
    UniqueFd fd(::open(mountinfo_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return err(os_error_text(errno));
    std::string text;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            // A signal can interrupt the read before any data arrives; the text gathered so far is
            // kept and the read repeated.
            if (errno == EINTR) continue;
            return err(os_error_text(errno));
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

MountTableWatch::MountTableWatch(const std::string& mountinfo_path)
    : fd_(::open(mountinfo_path.c_str(), O_RDONLY | O_CLOEXEC)) {
    // poll ignores a negative descriptor and would report no change for ever, so a failed open
    // counts as a change from the start.
    changed_ = !fd_.valid();
}

bool MountTableWatch::changed() {
    if (changed_) return true;
    struct pollfd p {};
    p.fd = fd_.get();
    p.events = POLLPRI;
    // The zero timeout makes this a query that does not wait. The kernel signals a mount change
    // with POLLPRI and POLLERR; a failing poll counts as a change too.
    const int n = ::poll(&p, 1, 0);
    if (n < 0 || (n > 0 && (p.revents & (POLLPRI | POLLERR | POLLNVAL)) != 0)) changed_ = true;
    return changed_;
}

}  // namespace kestil::platform
