#include "library/store/edits/column_types.h"

namespace kestil::store::edits {

namespace {

const char* storage_class_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "integer";
        case SQLITE_FLOAT: return "real";
        case SQLITE_TEXT: return "text";
        case SQLITE_BLOB: return "blob";
        default: return "null";
    }
}

db::SqliteError wrong_type(const db::Statement& st, int col, const char* expected) {
    const char* name = sqlite3_column_name(st.handle(), col);
    return db::SqliteError{SQLITE_MISMATCH, std::string("invalid column type ") +
                                                storage_class_name(sqlite3_column_type(st.handle(), col)) +
                                                " at column `" + (name ? name : "?") + "`, expected " + expected};
}

}  // namespace

db::SqlResult<std::string> text_column(const db::Statement& st, int col) {
    if (sqlite3_column_type(st.handle(), col) != SQLITE_TEXT) return err(wrong_type(st, col, "text"));
    return st.column_text(col);
}

db::SqlResult<std::optional<std::string>> opt_text_column(const db::Statement& st, int col) {
    if (st.is_null(col)) return std::optional<std::string>{};
    auto t = text_column(st, col);
    if (!t) return err(std::move(t).error());
    return std::optional<std::string>(std::move(t).value());
}

db::SqlResult<std::int64_t> integer_column(const db::Statement& st, int col) {
    if (sqlite3_column_type(st.handle(), col) != SQLITE_INTEGER) return err(wrong_type(st, col, "integer"));
    return st.column_int(col);
}

}  // namespace kestil::store::edits
