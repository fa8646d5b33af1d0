// Checked reads of result columns.
#include "library/column_read.h"

namespace kestil::db {

namespace {

std::string_view expected_name(ColumnType type) {
    switch (type) {
        case ColumnType::Integer: return "an integer";
        case ColumnType::Real: return "a number";
        case ColumnType::Text: return "a text";
        case ColumnType::Blob: return "a blob";
        case ColumnType::Null: return "a NULL";
    }
    // Reached only for a value outside the five enumerators, which the unchecked cast in
    // column_type could carry; without it such a value would run off the end of the function.
    return "a NULL";
}

// read_int's wording names the type found.
std::string holds_other_words(const Statement& st, int col, ColumnType found, ColumnType /*expected*/) {
    // The parameter list is the one check_type calls its words with, so the expected type is
    // accepted but ignored. The ending is fixed to an integer, which makes this wording fit
    // integer reads only, for example "column 2 (size) holds Text, an integer was expected".
    return "conversion error: " + column_label(st, col) + " holds " + std::string(column_type_name(found)) +
           ", an integer was expected";
}

}  // namespace

ColumnType column_type(const Statement& st, int col) {
    // The cast needs no table because the enumerators are defined as SQLite's own type codes. Ask
    // for the type before reading the value: after SQLite has converted a column, the type it
    // reports is undefined.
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

std::string_view column_name(const Statement& st, int col) {
    const char* name = sqlite3_column_name(st.handle(), col);
    // SQLite gives a null pointer for a column index out of range or when memory runs out, and a
    // string_view must not be built from null.
    return name ? name : "?";
}

std::string column_label(const Statement& st, int col) {
    return "column " + std::to_string(col) + " (" + std::string(column_name(st, col)) + ")";
}

std::string not_expected_words(const Statement& st, int col, ColumnType /*found*/, ColumnType expected) {
    return "conversion error: " + column_label(st, col) + " is not " + std::string(expected_name(expected));
}

std::string_view text_view(const Statement& st, int col) {
    // The text call comes before the byte count, since it may convert the value to UTF-8 and the
    // count then describes that converted text. Taking the length from SQLite also keeps text that
    // contains a NUL byte whole.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.handle(), col));
    return std::string_view(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(st.handle(), col)));
}

std::span<const std::uint8_t> blob_view(const Statement& st, int col) {
    const void* data = sqlite3_column_blob(st.handle(), col);
    const int bytes = sqlite3_column_bytes(st.handle(), col);
    // SQLite returns a null pointer for a zero-length blob as well as for NULL, so both give an
    // empty span here. A caller that must tell them apart checks is_null first, as read_opt_blob
    // does.
    if (!data || bytes <= 0) return {};
    return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(bytes));
}

SqlResult<std::int64_t> read_int(const Statement& st, int col, std::int64_t min, std::int64_t max) {
    auto v = read_integer(st, col, holds_other_words);
    if (!v) return v;
    // Both bounds are inclusive: with 0..255, the value 255 passes and 256 fails with "value 256
    // is out of range 0..255".
    if (*v < min || *v > max) {
        return err(SqliteError{SQLITE_MISMATCH, "conversion error: " + column_label(st, col) + " value " +
                                                    std::to_string(*v) + " is out of range " + std::to_string(min) +
                                                    ".." + std::to_string(max)});
    }
    return v;
}

SqlResult<std::optional<std::int64_t>> read_opt_int(const Statement& st, int col, std::int64_t min,
                                                    std::int64_t max) {
    // NULL has to be taken out before read_int, whose type check would report it as an error.
    if (st.is_null(col)) return std::optional<std::int64_t>();
    auto v = read_int(st, col, min, max);
    if (!v) return err(std::move(v).error());
    return std::optional<std::int64_t>(*v);
}

// The third argument selects the template overload in the header, so this does not call itself.
SqlResult<std::string> read_text(const Statement& st, int col) { return read_text(st, col, not_expected_words); }

SqlResult<double> read_number(const Statement& st, int col) {
    const ColumnType type = column_type(st, col);
    // Integer is let through because SQLite widens it to a double. Passing Real as the expected
    // type makes the error say "is not a number".
    if (type != ColumnType::Real && type != ColumnType::Integer)
        return err(SqliteError{SQLITE_MISMATCH, not_expected_words(st, col, type, ColumnType::Real)});
    return st.column_double(col);
}

}  // namespace kestil::db
