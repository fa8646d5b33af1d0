// Linux volume and disk queries for the read permits.
#include "platform/disk_info.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kestil::platform {

namespace fs = std::filesystem;

namespace {

// Longest chain of stacked devices (dm on md on a partition ...) followed to a disk.
constexpr int kMaxStackDepth = 8;

// Works in a single pass, so decoded output is not decoded again: \040 gives 4 * 8 = 32, a space,
// while \134040 gives a backslash followed by the plain text 040.
std::string decode_octal_escapes(std::string_view s) {
    auto digit = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && digit(s[i + 1]) && digit(s[i + 2]) && digit(s[i + 3])) {
            out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.push_back(s[i]);
    }
    return out;
}

// Both numbers must fill their side of the colon completely: "8:2" passes, "8:" and "8:2x" fail.
// The outputs may already be changed when the result is false, so callers use them only on
// success.
bool parse_dev_pair(std::string_view text, std::uint32_t& major, std::uint32_t& minor) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    auto a = std::from_chars(text.data(), text.data() + colon, major);
    auto b = std::from_chars(text.data() + colon + 1, text.data() + text.size(), minor);
    return a.ec == std::errc() && a.ptr == text.data() + colon && b.ec == std::errc() &&
           b.ptr == text.data() + text.size();
}

// Reads the first line only. An empty file gives an empty string, and only a file that cannot be
// opened gives none.
std::optional<std::string> read_small_file(const fs::path& p) {
    std::ifstream in(p);
    if (!in) return std::nullopt;
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ' || line.back() == '\r')) line.pop_back();
    return line;
}

// A missing file compares unequal to "1", so an absent flag counts as not set.
bool flag_file_is_one(const fs::path& p) { return read_small_file(p) == std::optional<std::string>("1"); }

// Requires at least one digit after the prefix and nothing else: "usb1" matches, "usb" and
// "usbmon" do not.
bool component_is_numbered(const std::string& c, std::string_view prefix) {
    if (c.size() <= prefix.size() || c.compare(0, prefix.size(), prefix) != 0) return false;
    for (std::size_t i = prefix.size(); i < c.size(); ++i)
        if (c[i] < '0' || c[i] > '9') return false;
    return true;
}

}  // namespace

std::vector<MountInfoEntry> parse_mountinfo(std::string_view text) {
    std::vector<MountInfoEntry> out;
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
        // id parent MAJ:MIN root mount-point options [optional fields...] - fstype source super-options
        std::istringstream fields(line);
        std::string id, parent, dev, root, mount_point, options, word;
        if (!(fields >> id >> parent >> dev >> root >> mount_point >> options)) continue;
        bool separator = false;
        while (fields >> word) {
            // The number of optional fields varies from line to line, so the file system type can
            // only be found by scanning for the lone dash.
            if (word == "-") { separator = true; break; }
        }
        std::string fs_type, source, super_options;
        if (!separator || !(fields >> fs_type >> source)) continue;
        // Not checked on purpose of the result: a line without super options is kept with that
        // field empty.
        fields >> super_options;
        MountInfoEntry e;
        if (!parse_dev_pair(dev, e.major, e.minor)) continue;
        auto idr = std::from_chars(id.data(), id.data() + id.size(), e.mount_id);
        if (idr.ec != std::errc() || idr.ptr != id.data() + id.size()) continue;
        // Decoding waits until the line has been split at blanks; done earlier, a space in a path
        // would break it into two fields.
        e.mount_point = decode_octal_escapes(mount_point);
        e.fs_type = fs_type;
        e.source = decode_octal_escapes(source);
        e.root = decode_octal_escapes(root);
        e.mount_options = options;
        e.super_options = super_options;
        out.push_back(std::move(e));
    }
    return out;
}

DiskQuery::DiskQuery(DiskQueryConfig config) : config_(std::move(config)) {}

std::optional<std::uint64_t> DiskQuery::volume_of(const std::string& path) const {
    struct stat st {};
    // stat follows symbolic links, so a link is answered with the volume of its target.
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_dev);
}

std::optional<std::uint64_t> DiskQuery::device_of_node(const std::string& node) const {
    struct stat st {};
    if (stat(node.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
    // st_rdev is the device the node stands for; st_dev would be the file system that holds the
    // node itself.
    return static_cast<std::uint64_t>(st.st_rdev);
}

std::optional<BlockDiskInfo> DiskQuery::disk_of_volume(std::uint64_t volume) const {
    auto major = static_cast<std::uint32_t>(major(static_cast<dev_t>(volume)));
    auto minor = static_cast<std::uint32_t>(minor(static_cast<dev_t>(volume)));
    // A file system directly on a partition or disk is normally answered here, without reading the
    // mount table.
    if (auto direct = disk_of_block_device(major, minor)) return direct;
    // File systems such as btrfs report an anonymous device; the mount's source names the real one.
    std::ifstream in(config_.mountinfo_path);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    for (const auto& e : parse_mountinfo(text.str())) {
        // The first mount with this device number decides; if its source leads nowhere, later
        // mounts of the same device are not tried.
        if (e.major != major || e.minor != minor) continue;
        if (e.source.rfind("/dev/", 0) != 0) return std::nullopt;
        auto dev = device_of_node(e.source);
        if (!dev) return std::nullopt;
        return disk_of_block_device(static_cast<std::uint32_t>(major(static_cast<dev_t>(*dev))),
                                    static_cast<std::uint32_t>(minor(static_cast<dev_t>(*dev))));
    }
    return std::nullopt;
}

std::optional<BlockDiskInfo> DiskQuery::disk_of_block_device(std::uint32_t major, std::uint32_t minor) const {
    std::error_code ec;
    // Made canonical so that it shares its prefix with the canonical device directory, which the
    // relative path further down depends on.
    const fs::path sys_root = fs::weakly_canonical(config_.sysfs_root, ec);
    if (ec) return std::nullopt;
    // The entries under dev/block are links. Resolving them gives the device's real place in the
    // tree, where a partition's parent directory is its disk and the path names the buses above
    // it.
    fs::path dir = fs::canonical(sys_root / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor)), ec);
    if (ec) return std::nullopt;
    for (int depth = 0;; ++depth) {
        // Ends the walk if the stack is too deep: passes 0 to 7 run, so at most 7 steps down to a
        // member can still reach a disk.
        if (depth >= kMaxStackDepth) return std::nullopt;
        if (fs::exists(dir / "partition", ec)) dir = dir.parent_path();
        // A device stacked on others (device mapper, md): one member stands for its disk,
        // several members spread reads over several disks.
        std::vector<fs::path> members;
        // A device without a slaves directory sets ec and leaves the list empty, which counts as
        // the bottom of the stack.
        for (fs::directory_iterator it(dir / "slaves", ec), end; !ec && it != end; it.increment(ec))
            members.push_back(it->path());
        if (members.empty()) break;
        if (members.size() > 1) return std::nullopt;
        // The member may itself be a partition or another stacked device, so the next pass treats
        // it like the first.
        dir = fs::canonical(members.front(), ec);
        if (ec) return std::nullopt;
    }
    auto dev_text = read_small_file(dir / "dev");
    std::uint32_t disk_major = 0, disk_minor = 0;
    if (!dev_text || !parse_dev_pair(*dev_text, disk_major, disk_minor)) return std::nullopt;

    BlockDiskInfo info;
    // Built from the whole disk's own numbers, not the arguments, so two partitions of one disk
    // give the same disk_number and can share a permit.
    info.disk_number = static_cast<std::uint64_t>(makedev(disk_major, disk_minor));
    info.rotational = flag_file_is_one(dir / "queue" / "rotational");
    info.removable = flag_file_is_one(dir / "removable");
    // Only the part below the sysfs root is examined, so directory names in a configured root
    // cannot set the flags. A component such as usb1 anywhere above the disk marks it as USB, and
    // devices/virtual/block/loop0 is marked virtual.
    const fs::path rel = dir.lexically_relative(sys_root);
    for (const auto& part : rel) {
        const std::string c = part.string();
        if (component_is_numbered(c, "usb")) info.usb = true;
        if (c == "virtual" || component_is_numbered(c, "virtio")) info.virtual_device = true;
    }
    return info;
}

}  // namespace kestil::platform
