// The text of the batch upsert.
#include "library/store/media/media_upsert_sql.h"

namespace kestil::store::media::sql {

namespace {

// Columns and values of one row; ?1..?17 stand for the row's parameters, numbered from `base`.
// A row without a duplicate link binds empty texts to ?7 and ?8 and skips the lookup.
constexpr const char* kUpsertColumns =
    "INSERT INTO media (folder_id, filename, kind, size, mtime, mtime_ns, duplicate_of, width, height,\n"
    "                   taken_at, tz_offset_min, lat, lon, color, duration_ms, camera)\nVALUES ";
constexpr const char* kUpsertConflict =
    "\nON CONFLICT (folder_id, filename) DO UPDATE SET\n"
    "    kind = excluded.kind, size = excluded.size, mtime = excluded.mtime, mtime_ns = excluded.mtime_ns,\n"
    "    duplicate_of = excluded.duplicate_of, width = excluded.width, height = excluded.height,\n"
    "    taken_at = excluded.taken_at, tz_offset_min = excluded.tz_offset_min, lat = excluded.lat,\n"
    "    lon = excluded.lon, duration_ms = excluded.duration_ms, camera = excluded.camera,\n";

}  // namespace

std::string upsert_sql(std::size_t rows, bool keep_appearance, bool linked) {
    std::string sql = kUpsertColumns;
    for (std::size_t r = 0; r < rows; ++r) {
        const int b = static_cast<int>(r) * kUpsertParams;
        // Pieces between the parameters of one row: ?1 to ?6, the link lookup from ?7 and ?8, ?9 to ?17.
        auto param = [&](int i) {
            sql.push_back('?');
            sql.append(std::to_string(b + i));
        };
        sql.append(r ? ",\n       (" : "(");
        for (int i = 1; i <= 6; ++i) {
            param(i);
            sql.append(", ");
        }
        if (linked) {
            sql.append("(SELECT m.id FROM media m JOIN folder f ON f.id=m.folder_id WHERE f.path=");
            param(7);
            sql.append(" AND m.filename=");
            param(8);
            sql.append(")");
        } else {
            // Always NULL: no link to look up. ?7 and ?8 stay in the text to keep the numbering.
            sql.append("CASE WHEN ");
            param(7);
            sql.append(" IS NULL AND ");
            param(8);
            sql.append(" IS NULL THEN NULL END");
        }
        for (int i = 9; i <= 17; ++i) {
            sql.append(", ");
            param(i);
        }
        sql.push_back(')');
    }
    sql.append(kUpsertConflict);
    sql.append(keep_appearance ? "    color = media.color" : "    color = excluded.color");
    return sql;
}

}  // namespace kestil::store::media::sql
