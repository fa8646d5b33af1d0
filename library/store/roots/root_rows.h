// The rows of table `root`: the folders the user chose and how each is scanned.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "library/sqlite.h"
#include "library/store/folders/folder_rows.h"

namespace kestil::store::roots {

// The paths of the roots that are scanned (policy once or always), as stored.
db::SqlResult<std::vector<std::string>> scanned_root_paths(db::Connection& conn);

// The file system a root lay on at its last good scan: the device number and the mount point
// above the root.
struct RootVolume {
    std::uint64_t device = 0;
    std::string mount_point;
    bool operator==(const RootVolume&) const = default;
};

// A root as stored: its path and its policy's column value.
struct RootRow {
    std::string path;
    std::int64_t policy = 0;
};

// Every root in table order. A path that is not text or a policy that is not an integer ends the
// read with an error naming the column.
db::SqlResult<std::vector<RootRow>> roots_in_order(db::Connection& conn);

// The volume recorded for the root stored under exactly `path`, if any.
db::SqlResult<std::optional<RootVolume>> recorded_root_volume(db::Connection& conn, const std::string& path);
// Records the volume of the root stored under `path` (nothing when no row has that path); a
// record that is already right is not written again.
db::SqlStatus record_root_volume(db::Connection& conn, const std::string& path, const RootVolume& volume);
// Whether any media row lies in the folder `path` or below it.
db::SqlResult<bool> media_at_or_below(db::Connection& conn, const std::string& path);

// The saves of the root list, each inside the caller's transaction. replace_roots deletes every
// row of `root` and inserts `roots` in order, each keeping the volume recorded for its path (a
// root that leaves the list loses its record); folder_ids_and_paths reads every folder;
// set_managed_flags sets each listed folder's managed flag.
db::SqlStatus replace_roots(db::Connection& conn, std::span<const RootRow> roots);
db::SqlResult<std::vector<folders::FolderPath>> folder_ids_and_paths(db::Connection& conn);

struct ManagedFlag {
    std::int64_t folder_id = 0;
    bool managed = false;
};
db::SqlStatus set_managed_flags(db::Connection& conn, std::span<const ManagedFlag> flags);

}  // namespace kestil::store::roots
