// Whether the disk that holds a scan's root is there. When a disk goes away its root reads as
// the empty folder it was mounted on, or as another file system than the one its last good scan
// saw; a scan of that would take every row under the root for vanished, with its ids and the
// user's data. Such a root is unavailable instead: the scan fails before it reads anything, the
// rows stay, and the root is scanned as usual once its disk is back.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "indexer/roots/root_manifest.h"
#include "indexer/scan/scan_control.h"
#include "library/db.h"
#include "library/store/roots/root_rows.h"
#include "platform/disk_info.h"

namespace kestil::indexer {

// The root that governs a scanned directory and the file system it lies on now.
struct RootDisk {
    std::string root;                   // canonical; the directory itself when no root governs it
    std::optional<std::string> stored;  // the root's path as the root list holds it
    // What a good scan records; none when the mount table could not be read.
    std::optional<store::roots::RootVolume> now;
    // The directory lies on another file system than its root: a disk mounted inside the root,
    // which the walk of the root does not enter either.
    bool other_file_system = false;
};

// The root of `directory` (the deepest root of `roots` holding it), checked against the volume
// recorded at its last good scan:
// - the same device, or the same mount point (a disk back under another device number): there;
// - anything else: the disk is away;
// - nothing recorded yet (a library from before the record, a root never scanned well): the
//   disk is away when the root is empty while the library holds media under it.
// A disk that is away is the error ScanError::disk_away with the translated reason; a root that
// cannot be looked at is "folder not found".
ScanResult<RootDisk> check_root_disk(db::Connection& library, const std::vector<roots::RootSetting>& roots,
                                     const std::string& directory,
                                     const std::string& mount_table = platform::kMountInfoPath);

// Why the scanned `directory` is not there: its root lay below the mount point of its disk at
// its last good scan, and that mount point shows another file system now (or is gone too), so
// the disk is away (ScanError::disk_away with the translated reason); anything else is "folder
// not found".
ScanError missing_directory(db::Connection& library, const std::vector<roots::RootSetting>& roots,
                            const std::string& directory, const std::string& mount_table = platform::kMountInfoPath);

// After a good scan: the root's volume, so that a later scan tells its disk going away.
db::SqlStatus record_root_disk(db::Connection& library, const RootDisk& disk);

}  // namespace kestil::indexer
