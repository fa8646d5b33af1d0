// Typed column reads with errors that name the column and the type found.
#include "indexer/thumbs/row_reading.h"

namespace kestil::thumbs {
namespace {

// Checks the type SQLite reports for a column before reading it, so that a value of another type
// becomes an SQLITE_MISMATCH error instead of being converted silently, as SQLite's own getters
// would do. The statement must stand on a row.
std::string_view type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        case SQLITE_BLOB: return "Blob";
        default: return "Null";
    }
}

// A text value in column 2 called size gives "invalid column type Text at index 2, name size".
db::SqliteError type_error(const db::Statement& st, int col, std::string_view name) {
    const int type = sqlite3_column_type(st.handle(), col);
    return db::SqliteError{SQLITE_MISMATCH, "invalid column type " + std::string(type_name(type)) + " at index " +
                                                std::to_string(col) + ", name " + std::string(name)};
}

}  // namespace

// NULL is an error here, and so is a real such as 3.0.
db::SqlResult<std::int64_t> column_i64(const db::Statement& st, int col, std::string_view name) {
    if (sqlite3_column_type(st.handle(), col) != SQLITE_INTEGER) return err(type_error(st, col, name));
    return st.column_int(col);
}

// NULL is a valid result here and gives an empty optional; other non-integers fail.
db::SqlResult<std::optional<std::int64_t>> column_opt_i64(const db::Statement& st, int col, std::string_view name) {
    const int type = sqlite3_column_type(st.handle(), col);
    if (type == SQLITE_NULL) return std::optional<std::int64_t>();
    if (type != SQLITE_INTEGER) return err(type_error(st, col, name));
    return std::optional<std::int64_t>(st.column_int(col));
}

db::SqlResult<std::string> column_str(const db::Statement& st, int col, std::string_view name) {
    if (sqlite3_column_type(st.handle(), col) != SQLITE_TEXT) return err(type_error(st, col, name));
    return st.column_text(col);
}

}  // namespace kestil::thumbs
