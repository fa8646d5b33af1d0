// Root validation and the NTFS volume test.
#include "indexer/fast_index/volume_checks.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "common/path_key.h"
#include "indexer/fast_index/block_source.h"
#include "indexer/fast_index/boot_sector.h"
#include "platform/fs/mount_facts.h"
#include "platform/os_error.h"

namespace kestil::fast_index {

namespace {

// Decides whether a folder can be served by the fast index. The path is resolved first, then
// matched to its mount, then the mount's source is checked to be a local device or image, and only
// then are the paths inside the volume worked out. The NTFS test builds on that result and adds
// the mount type and a look at the boot sector.
Result<std::string> canonical_path(const std::string& path) {
    // realpath allocates its result with malloc, so it is released with free.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return err(platform::local_os_error_text(errno));
    return std::string(resolved.get());
}

// Needs a path at or below the mount point. With mount root "/sub" and mount point "/mnt/d",
// "/mnt/d/x" leaves "/x", which is placed under "/sub". For mount point "/" the path is kept
// whole, since cutting one character would lose its leading slash.
std::string inside_volume(const std::string& mount_root, const std::string& mount_point, const std::string& path) {
    std::string rest = mount_point == "/" ? path : path.substr(mount_point.size());
    if (rest.empty()) return trim_path_separators(mount_root);
    return trim_path_separators(join_path(mount_root, rest));
}

}  // namespace

bool is_ntfs_mount_type(const std::string& t) {
    return t == "ntfs3" || t == "ntfs" || t == "fuseblk" || t == "fuse" || t == "fuseblk.ntfs-3g" ||
           t == "fuse.ntfs-3g" || t == "fuseblk.ntfs" || t == "fuse.ntfs";
}

FxResult<FastIndexRoot> validate_fast_index_root(const std::string& path, const VolumeCheckConfig& config) {
    auto canonical = canonical_path(path);
    if (!canonical) return err(keyed_error(keys::kRootCheckFailed, canonical.error()));
    struct stat st {};
    if (::stat(canonical->c_str(), &st) != 0)
        return err(keyed_error(keys::kRootCheckFailed, platform::local_os_error_text(errno)));

    auto table = platform::read_mount_table(config.mountinfo_path);
    if (!table) return err(keyed_error(keys::kMountPathCheckFailed, table.error()));
    const auto mounts = platform::parse_mountinfo(*table);
    // The device number from stat goes along with the path to pick the mount that holds the
    // folder.
    auto mount = platform::mount_holding(mounts, *canonical, static_cast<std::uint64_t>(st.st_dev));
    if (!mount) return err(keyed_error(keys::kFolderNotMounted));

    const std::string& source = mount->source;
    const platform::DeviceNode dev = platform::device_node(source);
    // A source with no device node or file behind it, such as a network share, ends here.
    if (!dev.exists) return err(keyed_error(keys::kLocalRootOnly));
    if (platform::is_fuse_mount(*mount)) {
        // The name a FUSE daemon gives its source is its own claim; only root's daemons are believed.
        if (platform::fuse_mount_owner(*mount) != std::optional<std::uint32_t>(0))
            return err(keyed_error(keys::kLocalRootOnly));
        if (!dev.block && !dev.regular) return err(keyed_error(keys::kLocalRootOnly));
    } else if (!platform::is_mounted_device(dev, *mount)) {
        // For other mounts the source must be the very device that is mounted, not just an
        // existing one.
        return err(keyed_error(keys::kLocalRootOnly));
    }
    const std::string& mount_root = mount->root;
    if (mount_root.empty() || mount_root.front() != '/' || mount_root.find("//deleted") != std::string::npos)
        return err(keyed_error(keys::kMountRootUnsupported));

    FastIndexRoot root;
    root.path = *canonical;
    root.mount_point = mount->mount_point;
    root.fs_type = mount->fs_type;
    root.device = source;
    root.volume_id = dev.identity;
    root.device_path = inside_volume(mount_root, mount->mount_point, *canonical);
    root.read_only = platform::file_system_read_only(*mount);
    // The root folder takes the part of the mount point here: for root "/mnt/d/x" at "/x" in the
    // volume, a mount at "/mnt/d/x/y" is recorded as "/x/y".
    for (const auto& below : platform::mount_points_below(mounts, *canonical))
        root.covered.push_back(inside_volume(root.device_path, *canonical, below));
    return root;
}

bool is_ntfs_volume(const std::string& path, const VolumeCheckConfig& config) {
    auto root = validate_fast_index_root(path, config);
    // The type is tested before the device is opened, so other file systems cost no device access.
    if (!root || !is_ntfs_mount_type(root->fs_type)) return false;
    int refused = 0;
    auto source = open_block_source(root->device, &refused);
    if (!source) {
        const bool kernel_driver = root->fs_type == "ntfs3" || root->fs_type == "ntfs";
        // Only a permission refusal is excused, and only for the kernel drivers, whose type
        // already names NTFS; other failures to open mean no.
        return kernel_driver && (refused == EACCES || refused == EPERM);
    }
    std::vector<std::uint8_t> sector(kBootSectorSize);
    if (!(*source)->read_at(0, sector)) return false;
    return parse_boot_sector(sector).ok();
}

}  // namespace kestil::fast_index
