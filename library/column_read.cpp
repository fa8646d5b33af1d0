// Checked reads of result columns.
#include "library/column_read.h"

namespace kestil::db {

namespace {

SqliteError mismatch(std::string text) { return SqliteError{SQLITE_MISMATCH, std::move(text)}; }

}  // namespace

ColumnType column_type(const Statement& st, int col) {
    return static_cast<ColumnType>(sqlite3_column_type(st.handle(), col));
}

std::string_view column_type_name(ColumnType type) {
    switch (type) {
        case ColumnType::Integer: return "Integer";
        case ColumnType::Real: return "Real";
        case ColumnType::Text: return "Text";
        case ColumnType::Blob: return "Blob";
        case ColumnType::Null: return "Null";
    }
    return "Null";
}

std::string column_label(const Statement& st, int col) {
    const char* name = sqlite3_column_name(st.handle(), col);
    return "column " + std::to_string(col) + " (" + (name ? name : "?") + ")";
}

SqlResult<std::int64_t> read_int(const Statement& st, int col, std::int64_t min, std::int64_t max) {
    const ColumnType type = column_type(st, col);
    if (type != ColumnType::Integer) {
        return err(mismatch("conversion error: " + column_label(st, col) + " holds " +
                            std::string(column_type_name(type)) + ", an integer was expected"));
    }
    const std::int64_t v = st.column_int(col);
    if (v < min || v > max) {
        return err(mismatch("conversion error: " + column_label(st, col) + " value " + std::to_string(v) +
                            " is out of range " + std::to_string(min) + ".." + std::to_string(max)));
    }
    return v;
}

SqlResult<std::optional<std::int64_t>> read_opt_int(const Statement& st, int col, std::int64_t min,
                                                    std::int64_t max) {
    if (st.is_null(col)) return std::optional<std::int64_t>();
    auto v = read_int(st, col, min, max);
    if (!v) return err(std::move(v).error());
    return std::optional<std::int64_t>(*v);
}

SqlResult<std::string> read_text(const Statement& st, int col) {
    if (column_type(st, col) != ColumnType::Text)
        return err(mismatch("conversion error: " + column_label(st, col) + " is not a text"));
    return st.column_text(col);
}

SqlResult<double> read_number(const Statement& st, int col) {
    const ColumnType type = column_type(st, col);
    if (type != ColumnType::Real && type != ColumnType::Integer)
        return err(mismatch("conversion error: " + column_label(st, col) + " is not a number"));
    return st.column_double(col);
}

}  // namespace kestil::db
