// The rows a scan's sidecar import writes in its one transaction: each folder's user columns and
// tags replaced by what its sidecar says, the lookups of the face and automatic-tag imports, and
// the folder's stored sidecar time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "library/sqlite.h"

namespace kestil::store::scan {

// A media row's id with the size and the nanosecond time it was stored with.
struct StoredIdentity {
    std::int64_t id = 0;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
};

// The import's statements, prepared once for all folders; finalize (destroy) them before the
// transaction commits.
class SidecarRows {
public:
    static db::SqlResult<SidecarRows> prepare(db::Connection& library);

    // Whether the folder has a stored sidecar time.
    db::SqlResult<bool> has_sidecar_time(std::int64_t folder_id);
    // Star, rating, rotation and edit of the folder's media cleared, and their tags removed.
    db::SqlStatus reset_user_data(std::int64_t folder_id);
    db::SqlStatus set_rating(std::int64_t folder_id, const std::string& file_name, std::int64_t rating);
    db::SqlStatus add_tag(std::int64_t folder_id, const std::string& file_name, const std::string& tag);
    db::SqlStatus set_rotation(std::int64_t folder_id, const std::string& file_name, std::int64_t rotate);
    db::SqlStatus set_edit(std::int64_t folder_id, const std::string& file_name, const std::string& edit);
    // The file's row; nothing without one.
    db::SqlResult<std::optional<StoredIdentity>> identity(std::int64_t folder_id, const std::string& file_name);
    db::SqlResult<std::optional<std::int64_t>> media_id(std::int64_t folder_id, const std::string& file_name);
    // The folder's sidecar time (none: NULL).
    db::SqlStatus set_sidecar_time(std::int64_t folder_id, std::optional<std::int64_t> time);

private:
    SidecarRows() = default;
    db::Statement stored_time_, reset_, rotate_, edit_, rating_, untag_, tag_, set_time_, identity_, media_id_;
};

// The folder's sidecar time, on its own statement (after the import's transaction).
db::SqlStatus store_sidecar_time(db::Connection& library, std::int64_t folder_id, std::int64_t time);

}  // namespace kestil::store::scan
