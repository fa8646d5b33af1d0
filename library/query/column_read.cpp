// Checked integer reads of result columns.
#include "library/query/column_read.h"

namespace kestil::query {

namespace {
// Reads integer columns of a result row with checks, so that a bad cell becomes a database error
// naming its column instead of a converted number. The nullable reader settles NULL itself and
// hands everything else to the plain one, which tests the type first and the range second.
std::string type_name(int t) {
    switch (t) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        case SQLITE_BLOB: return "Blob";
        default: return "Null";
    }
}
std::string column_label(const db::Statement& st, int col) {
    const char* name = sqlite3_column_name(st.handle(), col);
    // SQLite may return a null name, for instance when memory runs out, and a string cannot be
    // built from that.
    return "column " + std::to_string(col) + " (" + (name ? name : "?") + ")";
}
}  // namespace

QueryResult<std::int64_t> read_int(const db::Statement& st, int col, std::int64_t min, std::int64_t max) {
    const int type = sqlite3_column_type(st.handle(), col);
    if (type != SQLITE_INTEGER) {
        return err(QueryError::database("conversion error: " + column_label(st, col) + " holds " + type_name(type) +
                                        ", an integer was expected"));
    }
    const std::int64_t v = st.column_int(col);
    // Both bounds are inclusive: with 0..255, 255 is returned and 256 is an error.
    if (v < min || v > max) {
        return err(QueryError::database("conversion error: " + column_label(st, col) + " value " +
                                        std::to_string(v) + " is out of range " + std::to_string(min) + ".." +
                                        std::to_string(max)));
    }
    return v;
}

QueryResult<std::optional<std::int64_t>> read_opt_int(const db::Statement& st, int col, std::int64_t min,
                                                      std::int64_t max) {
    // Tested first, because read_int rejects NULL as a wrong type.
    if (st.is_null(col)) return std::optional<std::int64_t>();
    auto v = read_int(st, col, min, max);
    if (!v) return err(std::move(v).error());
    return std::optional<std::int64_t>(*v);
}

std::optional<std::string> read_opt_text(const db::Statement& st, int col) { return st.column_opt_text(col); }

}  // namespace kestil::query
