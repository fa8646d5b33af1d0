// Typed column reads for the edit rows: a value whose storage class differs from the one the
// table declares is an error rather than a silent conversion (SQLite would turn a number into text).
#pragma once

#include <optional>
#include <string>

#include "library/sqlite.h"

namespace kestil::store::edits {

db::SqlResult<std::string> text_column(const db::Statement& st, int col);
db::SqlResult<std::optional<std::string>> opt_text_column(const db::Statement& st, int col);
db::SqlResult<std::int64_t> integer_column(const db::Statement& st, int col);

}  // namespace kestil::store::edits
