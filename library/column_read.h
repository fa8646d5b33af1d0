// The one reader of result-column types: a column of the wrong type, or an integer outside the
// range of the field it fills, is an error (SQLITE_MISMATCH) that names the column, never a
// silent 0, empty text or truncation. Stores whose errors have a wording of their own pass it to
// the typed reads below; the type check itself is made here alone.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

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

// The column's name as the statement gives it, "?" when it has none.
std::string_view column_name(const Statement& st, int col);
// "column N (name)".
std::string column_label(const Statement& st, int col);

// An integer within [min, max].
SqlResult<std::int64_t> read_int(const Statement& st, int col,
                                 std::int64_t min = std::numeric_limits<std::int64_t>::min(),
                                 std::int64_t max = std::numeric_limits<std::int64_t>::max());
// NULL gives nothing; anything else must be an integer within [min, max].
SqlResult<std::optional<std::int64_t>> read_opt_int(const Statement& st, int col, std::int64_t min,
                                                    std::int64_t max);
// A text.
SqlResult<std::string> read_text(const Statement& st, int col);
// A REAL, or an INTEGER widened.
SqlResult<double> read_number(const Statement& st, int col);

// --- Typed reads worded by the caller ---

// The library's wording of a column that is not what its reader expects:
// "conversion error: column N (name) is not a text" ("an integer", "a number", "a blob").
std::string not_expected_words(const Statement& st, int col, ColumnType found, ColumnType expected);

// Words that are one fixed text, whatever the column.
struct FixedWords {
    std::string_view text;
    std::string operator()(const Statement&, int, ColumnType, ColumnType) const { return std::string(text); }
};

// Checks that column `col` holds `expected`. Otherwise a SQLITE_MISMATCH error with the text
// `words(st, col, found, expected)` gives.
template <class Words>
SqlStatus check_type(const Statement& st, int col, ColumnType expected, const Words& words) {
    const ColumnType found = column_type(st, col);
    if (found == expected) return {};
    return err(SqliteError{SQLITE_MISMATCH, words(st, col, found, expected)});
}

// The raw text and bytes of a column already checked; valid until the statement moves.
std::string_view text_view(const Statement& st, int col);
std::span<const std::uint8_t> blob_view(const Statement& st, int col);

template <class Words>
SqlResult<std::int64_t> read_integer(const Statement& st, int col, const Words& words) {
    auto checked = check_type(st, col, ColumnType::Integer, words);
    if (!checked) return err(std::move(checked).error());
    return st.column_int(col);
}

// NULL gives nothing.
template <class Words>
SqlResult<std::optional<std::int64_t>> read_opt_integer(const Statement& st, int col, const Words& words) {
    if (st.is_null(col)) return std::optional<std::int64_t>();
    auto v = read_integer(st, col, words);
    if (!v) return err(std::move(v).error());
    return std::optional<std::int64_t>(*v);
}

template <class Words>
SqlResult<std::string> read_text(const Statement& st, int col, const Words& words) {
    if (auto checked = check_type(st, col, ColumnType::Text, words); !checked) return err(std::move(checked).error());
    return st.column_text(col);
}

// NULL gives nothing.
template <class Words>
SqlResult<std::optional<std::string>> read_opt_text(const Statement& st, int col, const Words& words) {
    if (st.is_null(col)) return std::optional<std::string>();
    auto t = read_text(st, col, words);
    if (!t) return err(std::move(t).error());
    return std::optional<std::string>(std::move(t).value());
}

// The text without a copy, valid until the statement moves.
template <class Words>
SqlResult<std::string_view> read_text_view(const Statement& st, int col, const Words& words) {
    if (auto checked = check_type(st, col, ColumnType::Text, words); !checked) return err(std::move(checked).error());
    return text_view(st, col);
}

// The bytes of a BLOB (valid until the statement moves), none for NULL.
template <class Words>
SqlResult<std::optional<std::span<const std::uint8_t>>> read_opt_blob(const Statement& st, int col,
                                                                      const Words& words) {
    if (st.is_null(col)) return std::optional<std::span<const std::uint8_t>>();
    if (auto checked = check_type(st, col, ColumnType::Blob, words); !checked) return err(std::move(checked).error());
    return std::optional<std::span<const std::uint8_t>>(blob_view(st, col));
}

// --- Rows ---

// Steps `st` to its end and gathers what `read(st)` gives for each row, a SqlResult whose error
// ends the walk.
template <class Read>
auto collect_rows(Statement& st, const Read& read)
    -> SqlResult<std::vector<std::remove_cvref_t<decltype(*read(std::as_const(st)))>>> {
    std::vector<std::remove_cvref_t<decltype(*read(std::as_const(st)))>> rows;
    for (;;) {
        auto step = st.step();
        if (!step) return err(std::move(step).error());
        if (*step == Step::Done) return rows;
        auto row = read(std::as_const(st));
        if (!row) return err(std::move(row).error());
        rows.push_back(std::move(row).value());
    }
}

}  // namespace kestil::db
