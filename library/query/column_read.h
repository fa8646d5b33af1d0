// Reading integer columns with the range of the field they fill: a value of the
// wrong type or out of range is a conversion error, never a silent truncation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "library/query/query_error.h"
#include "library/sqlite.h"

namespace kestil::query {

QueryResult<std::int64_t> read_int(const db::Statement& st, int col, std::int64_t min, std::int64_t max);
// NULL gives nothing; anything else must be an integer within [min, max].
QueryResult<std::optional<std::int64_t>> read_opt_int(const db::Statement& st, int col, std::int64_t min,
                                                      std::int64_t max);
// NULL gives nothing; anything else is read as text.
std::optional<std::string> read_opt_text(const db::Statement& st, int col);

}  // namespace kestil::query
