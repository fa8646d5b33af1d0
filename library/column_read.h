// The one reader of result-column types: a column of the wrong type, or an integer outside the
// range of the field it fills, is an error (SQLITE_MISMATCH) that names the column, never a
// silent 0, empty text or truncation. Readers with their own error wording take the type and
// its name from here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "library/sqlite.h"

namespace kestil::db {

enum class ColumnType : int {
    Integer = SQLITE_INTEGER,
    Real = SQLITE_FLOAT,
    Text = SQLITE_TEXT,
    Blob = SQLITE_BLOB,
    Null = SQLITE_NULL,
};

ColumnType column_type(const Statement& st, int col);

// "Integer", "Real", "Text", "Blob" or "Null".
std::string_view column_type_name(ColumnType type);

// "column N (name)", the name as the statement gives it ("?" when it has none).
std::string column_label(const Statement& st, int col);

// An integer within [min, max].
SqlResult<std::int64_t> read_int(const Statement& st, int col, std::int64_t min, std::int64_t max);
// NULL gives nothing; anything else must be an integer within [min, max].
SqlResult<std::optional<std::int64_t>> read_opt_int(const Statement& st, int col, std::int64_t min,
                                                    std::int64_t max);
// A text.
SqlResult<std::string> read_text(const Statement& st, int col);
// A REAL, or an INTEGER widened.
SqlResult<double> read_number(const Statement& st, int col);

}  // namespace kestil::db
