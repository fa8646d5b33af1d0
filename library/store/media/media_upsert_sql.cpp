// The text of the batch upsert.
#include "library/store/media/media_upsert_sql.h"

namespace kestil::store::media::sql {

namespace {

// Builds one INSERT for a batch of media rows that updates a row in place where folder_id and
// filename already exist. Fixed pieces are joined once per row, and values are bound in the order
// of the column list. Columns missing from the update list, such as star, rating, rotate and edit,
// keep their stored values.
constexpr const char* kUpsertColumns =
    "INSERT INTO media (folder_id, filename, kind, size, mtime, mtime_ns, duplicate_of, width, height,\n"
    "                   taken_at, tz_offset_min, lat, lon, color, duration_ms, camera)\nVALUES ";
// One row's values: the first six parameters, the link, the last nine.
constexpr const char* kRowHead = "(?, ?, ?, ?, ?, ?, ";
// Takes two parameters, path and file name, and gives NULL when no such media row exists.
constexpr const char* kLinkLookup = "(SELECT m.id FROM media m JOIN folder f ON f.id=m.folder_id WHERE f.path=? AND m.filename=?)";
constexpr const char* kNoLink = "NULL";
constexpr const char* kRowTail = ", ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kUpsertConflict =
    "\nON CONFLICT (folder_id, filename) DO UPDATE SET\n"
    "    kind = excluded.kind, size = excluded.size, mtime = excluded.mtime, mtime_ns = excluded.mtime_ns,\n"
    "    duplicate_of = excluded.duplicate_of, width = excluded.width, height = excluded.height,\n"
    "    taken_at = excluded.taken_at, tz_offset_min = excluded.tz_offset_min, lat = excluded.lat,\n"
    "    lon = excluded.lon, duration_ms = excluded.duration_ms, camera = excluded.camera,\n";

}  // namespace

// A row takes 15 parameters, or 17 when linked, so two linked rows need 34. rows must be at least
// 1, as VALUES needs a row.
std::string upsert_sql(std::size_t rows, bool keep_appearance, bool linked) {
    std::string sql = kUpsertColumns;
    for (std::size_t r = 0; r < rows; ++r) {
        sql.append(r ? ",\n       " : "");
        sql.append(kRowHead);
        sql.append(linked ? kLinkLookup : kNoLink);
        sql.append(kRowTail);
    }
    sql.append(kUpsertConflict);
    // Keeping the color affects existing rows only; a new row still takes the bound one.
    sql.append(keep_appearance ? "    color = media.color" : "    color = excluded.color");
    return sql;
}

}  // namespace kestil::store::media::sql
