// The scan's batch upsert of media rows: one INSERT … ON CONFLICT statement for several rows.
#pragma once

#include <cstddef>
#include <string>

namespace kestil::store::media::sql {

// Parameters a row binds: ?1..?17 of the row, numbered from row * kUpsertParams.
inline constexpr int kUpsertParams = 17;

// The upsert of `rows` rows at once, every row as the single-row upsert would store it. The
// colour rule is fixed per statement: rows that keep their appearance go in statements of their
// own. `linked` rows look their duplicate link up from a folder path and name (?7, ?8).
std::string upsert_sql(std::size_t rows, bool keep_appearance, bool linked);

}  // namespace kestil::store::media::sql
