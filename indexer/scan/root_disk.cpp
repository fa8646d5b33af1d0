// The check of a scan's root against the volume recorded at its last good scan.
#include "indexer/scan/root_disk.h"

#include <sys/stat.h>

#include "common/i18n.h"
#include "common/utf8.h"
#include "indexer/roots/root_paths.h"
#include "indexer/scan/enumerate_root.h"
#include "platform/fs/dir_walker.h"
#include "platform/fs/mount_facts.h"

namespace kestil::indexer {

namespace {

// The root governing `directory`, canonical, with its path as stored; the directory itself when
// no root governs it.
void find_governing_root(const std::vector<roots::RootSetting>& roots, const std::string& directory, RootDisk& out) {
    // Default that both early returns keep. They also leave `stored` empty, which later means that
    // no volume is looked up or recorded.
    out.root = directory;
    const roots::RootSetting* governing = roots::governing_root(roots, directory);
    if (!governing) return;
    auto canonical = canonical_scan_path(governing->path);
    if (!canonical) return;
    out.root = std::move(canonical).value();
    // Kept as spelled in the root list, because the volume records are read and written under this
    // path, not the canonical one.
    out.stored = governing->path;
}

ScanError disk_away(const std::string& root) {
    return ScanError::disk_away(i18n::tr("indexer.disk_not_connected", {{"root", utf8_lossy(root)}}));
}

// Without a record: an empty root over media rows is a mount point whose disk is away.
ScanStatus check_without_record(db::Connection& library, const std::string& root) {
    auto empty = platform::directory_is_empty(root);
    if (!empty) return err(ScanError::failure("cannot read scan root: " + root, empty.error()));
    // A root with any content passes without asking the library.
    if (!*empty) return {};
    auto held = store::roots::media_at_or_below(library, root);
    if (!held) return err(ScanError::failure(held.error().message));
    if (*held) return err(disk_away(root));
    return {};
}

}  // namespace

ScanResult<RootDisk> check_root_disk(db::Connection& library, const std::vector<roots::RootSetting>& roots,
                                     const std::string& directory, const std::string& mount_table) {
    RootDisk disk;
    find_governing_root(roots, directory, disk);
    auto place = platform::file_system_place(disk.root, mount_table);
    if (!place) return err(ScanError::failure("folder not found: " + disk.root));
    if (disk.root != directory) {
        // A directory below its root may lie on another mounted file system. It is then returned
        // before the root's recorded volume is compared, and with `now` unset.
        struct stat here {};
        if (::stat(directory.c_str(), &here) != 0) return err(ScanError::failure("folder not found: " + directory));
        if (static_cast<std::uint64_t>(here.st_dev) != place->device) {
            disk.other_file_system = true;
            return disk;
        }
    }
    if (place->mount_point) disk.now = store::roots::RootVolume{place->device, *place->mount_point};

    std::optional<store::roots::RootVolume> recorded;
    if (disk.stored) {
        auto read = store::roots::recorded_root_volume(library, *disk.stored);
        if (!read) return err(ScanError::failure(read.error().message));
        recorded = std::move(*read);
    }
    if (!recorded) {
        if (auto st = check_without_record(library, disk.root); !st) return err(std::move(st).error());
        return disk;
    }
    // Either match is enough. Recorded as device 2049 on /mnt/a, a root now on device 2065 at
    // /mnt/a passes, and so does device 2049 at /mnt/b. With the disk unmounted, /mnt/a lies on
    // the parent's device and mount point, so both differ and the disk is away. Without a readable
    // mount table only the device counts.
    const bool same_device = recorded->device == place->device;
    const bool same_mount_point = place->mount_point && *place->mount_point == recorded->mount_point;
    if (!same_device && !same_mount_point) return err(disk_away(disk.root));
    return disk;
}

ScanError missing_directory(db::Connection& library, const std::vector<roots::RootSetting>& roots,
                            const std::string& directory, const std::string& mount_table) {
    ScanError not_found = ScanError::failure("folder not found: " + directory);
    RootDisk disk;
    find_governing_root(roots, directory, disk);
    if (!disk.stored) return not_found;
    auto recorded = store::roots::recorded_root_volume(library, *disk.stored);
    if (!recorded) return ScanError::failure(recorded.error().message);
    // Without a recorded volume nothing ties the missing folder to a disk, so it is plainly not
    // found.
    if (!*recorded) return not_found;
    const store::roots::RootVolume& volume = **recorded;
    // A root on the disk's own mount point is still there when the disk is away (its bare folder):
    // check_root_disk tells that case.
    if (same_path_key(volume.mount_point, disk.root) || !path_under_root(disk.root, volume.mount_point)) return not_found;
    auto place = platform::file_system_place(volume.mount_point, mount_table);
    // For root /mnt/a/photos recorded on mount point /mnt/a: if /mnt/a still shows that disk, the
    // folder itself is gone and the answer is not found. If /mnt/a now belongs to the parent file
    // system, or cannot be looked at, the disk is away.
    const bool disk_there = place && (place->device == volume.device || place->mount_point == volume.mount_point);
    return disk_there ? not_found : disk_away(disk.root);
}

db::SqlStatus record_root_disk(db::Connection& library, const RootDisk& disk) {
    // Returns success without writing when there is no listed root to record under or no known
    // mount point.
    if (!disk.stored || !disk.now || disk.other_file_system) return {};
    return store::roots::record_root_volume(library, *disk.stored, *disk.now);
}

}  // namespace kestil::indexer
