// Typed column reads of the edit rows over the one column-type reader.
#include "library/store/edits/column_types.h"

#include "common/ascii.h"
#include "library/column_read.h"

namespace kestil::store::edits {

namespace {

// The storage class in lower case, as the edit rows' errors name it.
std::string storage_class_name(db::ColumnType type) {
    return to_ascii_lower(db::column_type_name(type));
}

db::SqliteError wrong_type(const db::Statement& st, int col, const char* expected) {
    const char* name = sqlite3_column_name(st.handle(), col);
    return db::SqliteError{SQLITE_MISMATCH, "invalid column type " + storage_class_name(db::column_type(st, col)) +
                                                " at column `" + (name ? name : "?") + "`, expected " + expected};
}

}  // namespace

db::SqlResult<std::string> text_column(const db::Statement& st, int col) {
    if (db::column_type(st, col) != db::ColumnType::Text) return err(wrong_type(st, col, "text"));
    return st.column_text(col);
}

db::SqlResult<std::optional<std::string>> opt_text_column(const db::Statement& st, int col) {
    if (st.is_null(col)) return std::optional<std::string>{};
    auto t = text_column(st, col);
    if (!t) return err(std::move(t).error());
    return std::optional<std::string>(std::move(t).value());
}

db::SqlResult<std::int64_t> integer_column(const db::Statement& st, int col) {
    if (db::column_type(st, col) != db::ColumnType::Integer) return err(wrong_type(st, col, "integer"));
    return st.column_int(col);
}

}  // namespace kestil::store::edits
