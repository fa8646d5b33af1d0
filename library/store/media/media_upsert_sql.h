// The scan's batch upsert of media rows: one INSERT … ON CONFLICT statement for several rows.
#pragma once

#include <cstddef>
#include <string>

namespace kestil::store::media::sql {

// Parameters one row binds, in this order: folder_id, filename, kind, size, mtime, mtime_ns,
// [the link's folder path and name, linked rows only,] width, height, taken_at, tz_offset_min,
// lat, lon, color, duration_ms, camera.
inline constexpr int kUpsertParams = 15;
inline constexpr int kLinkedUpsertParams = 17;

// The upsert of `rows` rows at once, every row as the single-row upsert would store it. The
// colour rule is fixed per statement: rows that keep their appearance go in statements of their
// own. `linked` rows look their duplicate link up from a folder path and name; the others store
// no link. Parameters are plain "?" in row order: numbered ones cost SQLite a search per
// parameter when it compiles the statement, which grows with the statement.
std::string upsert_sql(std::size_t rows, bool keep_appearance, bool linked);

}  // namespace kestil::store::media::sql
