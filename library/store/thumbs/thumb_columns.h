// Typed column reads of the thumbnail store's row readers: a column of the wrong type ends the
// whole read with an error that names it, instead of reading as 0 or an empty text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "library/sqlite.h"

namespace kestil::store::thumbs {

db::SqlResult<std::int64_t> column_i64(const db::Statement& st, int col, std::string_view name);
db::SqlResult<std::optional<std::int64_t>> column_opt_i64(const db::Statement& st, int col, std::string_view name);
db::SqlResult<std::string> column_str(const db::Statement& st, int col, std::string_view name);

}  // namespace kestil::store::thumbs
