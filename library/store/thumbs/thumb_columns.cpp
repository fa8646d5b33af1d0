// Typed column reads with errors that name the column and the type found.
#include "library/store/thumbs/thumb_columns.h"

#include "library/column_read.h"

namespace kestil::store::thumbs {
namespace {

db::SqliteError type_error(const db::Statement& st, int col, std::string_view name) {
    const std::string_view type = db::column_type_name(db::column_type(st, col));
    return db::SqliteError{SQLITE_MISMATCH, "invalid column type " + std::string(type) + " at index " +
                                                std::to_string(col) + ", name " + std::string(name)};
}

}  // namespace

db::SqlResult<std::int64_t> column_i64(const db::Statement& st, int col, std::string_view name) {
    if (db::column_type(st, col) != db::ColumnType::Integer) return err(type_error(st, col, name));
    return st.column_int(col);
}

db::SqlResult<std::optional<std::int64_t>> column_opt_i64(const db::Statement& st, int col, std::string_view name) {
    const db::ColumnType type = db::column_type(st, col);
    if (type == db::ColumnType::Null) return std::optional<std::int64_t>();
    if (type != db::ColumnType::Integer) return err(type_error(st, col, name));
    return std::optional<std::int64_t>(st.column_int(col));
}

db::SqlResult<std::string> column_str(const db::Statement& st, int col, std::string_view name) {
    if (db::column_type(st, col) != db::ColumnType::Text) return err(type_error(st, col, name));
    return st.column_text(col);
}

}  // namespace kestil::store::thumbs
