// The column-type reader: each SQLite type read as itself or refused with the column named.
#include "library/column_read.h"

#include <gtest/gtest.h>

namespace kestil::db {
namespace {

// Fields are destroyed in reverse order, so the statement goes before the connection it was
// prepared on. Swapping the two would close the connection first.
struct Row {
    Connection conn;
    Statement st;
};

// Leaves the statement standing on its first row, which the column reads need, and hands back the
// connection along with it. The checks are EXPECT because ASSERT can only be used in a function
// that returns void.
Row row_of(const char* select) {
    auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_TRUE(conn.ok());
    auto st = conn->prepare(select);
    EXPECT_TRUE(st.ok());
    // A failed step falls back to Done, so both an error and an empty result fail this check.
    EXPECT_EQ(st->step().value_or(Step::Done), Step::Row);
    return Row{std::move(*conn), std::move(*st)};
}

TEST(ColumnRead, TypesAndTheirNames) {
    // SQLite types belong to values and not to columns, so one row of literals is enough to show
    // all five.
    auto r = row_of("SELECT 1 AS i, 1.5 AS f, 'x' AS t, x'00' AS b, NULL AS n");
    const std::pair<ColumnType, std::string_view> expected[] = {
        {ColumnType::Integer, "Integer"}, {ColumnType::Real, "Real"}, {ColumnType::Text, "Text"},
        {ColumnType::Blob, "Blob"},       {ColumnType::Null, "Null"}};
    for (int col = 0; col < 5; ++col) {
        EXPECT_EQ(column_type(r.st, col), expected[col].first);
        EXPECT_EQ(column_type_name(column_type(r.st, col)), expected[col].second);
    }
    // The label joins the zero-based index with the alias given in the SELECT.
    EXPECT_EQ(column_label(r.st, 2), "column 2 (t)");
}

// SQLite's own column calls convert silently, reading the text 'x' as the integer 0, so a checked
// read has to look at the stored type first.
TEST(ColumnRead, CheckedReadsRefuseOtherTypesAndRanges) {
    auto r = row_of("SELECT 300 AS small, 'x' AS t, NULL AS n, 2 AS two, 2.5 AS f");
    // The fallback -1 lies outside 0..1000, so a failed read cannot pass for a value.
    EXPECT_EQ(read_int(r.st, 0, 0, 1000).value_or(-1), 300);
    // The same 300 that passed with the upper bound 1000 is refused with 255, and the message
    // gives the value and both bounds.
    auto out_of_range = read_int(r.st, 0, 0, 255);
    ASSERT_FALSE(out_of_range.ok());
    EXPECT_EQ(out_of_range.error().code, SQLITE_MISMATCH);
    EXPECT_EQ(out_of_range.error().message, "conversion error: column 0 (small) value 300 is out of range 0..255");
    auto text_as_int = read_int(r.st, 1, 0, 10);
    ASSERT_FALSE(text_as_int.ok());
    EXPECT_EQ(text_as_int.error().message, "conversion error: column 1 (t) holds Text, an integer was expected");
    // An error would yield the fallback 7, so only a successful read of NULL gives nullopt here.
    EXPECT_EQ(read_opt_int(r.st, 2, 0, 10).value_or(std::optional<std::int64_t>(7)), std::nullopt);
    // The optional read forgives NULL only; text is still a mismatch.
    EXPECT_FALSE(read_opt_int(r.st, 1, 0, 10).ok());
    EXPECT_EQ(read_text(r.st, 1).value_or(""), "x");
    EXPECT_FALSE(read_text(r.st, 3).ok());
    // A number may be stored as Integer or Real: 2 reads as 2.0 and 2.5 as itself, while the text
    // below is refused.
    EXPECT_EQ(read_number(r.st, 3).value_or(0), 2.0);
    EXPECT_EQ(read_number(r.st, 4).value_or(0), 2.5);
    EXPECT_FALSE(read_number(r.st, 1).ok());
}

// A caller's wording that shows what the check found and expected.
std::string test_words(const Statement& st, int col, ColumnType found, ColumnType expected) {
    return std::string(column_name(st, col)) + ": " + std::string(column_type_name(found)) + " for " +
           std::string(column_type_name(expected));
}

// What a worded read gave: its value shown as text, or its error's text.
template <class T>
std::string shown(const SqlResult<T>& r, std::string (*show)(const T&)) {
    // A code other than SQLITE_MISMATCH adds a suffix that no expected string contains, so the
    // table checks the code without a column of its own.
    if (!r.ok()) return "error " + r.error().message + (r.error().code == SQLITE_MISMATCH ? "" : " (not a mismatch)");
    return show(*r);
}

// T is deduced from both the result and this function pointer, so each result type needs a printer
// whose parameter matches it exactly.
std::string show_int(const std::int64_t& v) { return std::to_string(v); }
std::string show_opt_int(const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : "none"; }
// The quotes keep a text apart from the bare "none" that stands for NULL.
std::string show_text(const std::string& v) { return "'" + v + "'"; }
std::string show_opt_text(const std::optional<std::string>& v) { return v ? "'" + *v + "'" : "none"; }
std::string show_view(const std::string_view& v) { return "'" + std::string(v) + "'"; }
// Prints the size, so an empty blob ("0 bytes") and NULL ("none") stay distinct. SQLite returns a
// null pointer for a zero-length blob too, so only the column type can tell them apart.
std::string show_opt_blob(const std::optional<std::span<const std::uint8_t>>& v) {
    return v ? std::to_string(v->size()) + " bytes" : "none";
}

TEST(ColumnRead, WordedReadsCheckTheTypeAndUseTheCallersWords) {
    auto r = row_of("SELECT 7 AS i, 'x' AS t, NULL AS n, x'0102' AS b, x'' AS e, 1.5 AS f");
    const Statement& st = r.st;
    struct Case {
        const char* read;
        int col;
        std::string expected;
    };
    const Case cases[] = {
        {"integer", 0, "7"},
        {"integer", 1, "error t: Text for Integer"},
        {"integer", 2, "error n: Null for Integer"},
        {"integer", 5, "error f: Real for Integer"},
        {"opt_integer", 0, "7"},
        {"opt_integer", 2, "none"},
        {"opt_integer", 3, "error b: Blob for Integer"},
        {"text", 1, "'x'"},
        {"text", 0, "error i: Integer for Text"},
        {"text", 2, "error n: Null for Text"},
        {"opt_text", 1, "'x'"},
        {"opt_text", 2, "none"},
        {"opt_text", 0, "error i: Integer for Text"},
        {"text_view", 1, "'x'"},
        {"text_view", 3, "error b: Blob for Text"},
        {"opt_blob", 3, "2 bytes"},
        {"opt_blob", 4, "0 bytes"},
        {"opt_blob", 2, "none"},
        {"opt_blob", 1, "error t: Text for Blob"},
    };
    for (const Case& c : cases) {
        // As a string_view, == compares characters; on the raw pointers it would compare
        // addresses.
        const std::string_view read = c.read;
        // Stays empty when the name matches no read below, and since no expected string is empty,
        // a misspelt case fails.
        std::string got;
        if (read == "integer") got = shown(read_integer(st, c.col, test_words), show_int);
        if (read == "opt_integer") got = shown(read_opt_integer(st, c.col, test_words), show_opt_int);
        if (read == "text") got = shown(read_text(st, c.col, test_words), show_text);
        if (read == "opt_text") got = shown(read_opt_text(st, c.col, test_words), show_opt_text);
        if (read == "text_view") got = shown(read_text_view(st, c.col, test_words), show_view);
        if (read == "opt_blob") got = shown(read_opt_blob(st, c.col, test_words), show_opt_blob);
        EXPECT_EQ(got, c.expected) << c.read << " of column " << c.col;
    }
}

TEST(ColumnRead, TheLibrarysWordsNameTheColumnAndTheTypeExpected) {
    auto r = row_of("SELECT 'x' AS t, 1 AS i");
    EXPECT_EQ(read_integer(r.st, 0, not_expected_words).error().message, "conversion error: column 0 (t) is not an integer");
    EXPECT_EQ(read_opt_blob(r.st, 0, not_expected_words).error().message, "conversion error: column 0 (t) is not a blob");
    // Without a words argument the read uses the library's own wording.
    EXPECT_EQ(read_text(r.st, 1).error().message, "conversion error: column 1 (i) is not a text");
    EXPECT_EQ(read_number(r.st, 0).error().message, "conversion error: column 0 (t) is not a number");
    // Fixed words replace the whole message, column name included.
    EXPECT_EQ(read_text(r.st, 1, FixedWords{"not text"}).error().message, "not text");
}

TEST(ColumnRead, CollectRowsGathersEveryRowOrStopsAtTheFirstError) {
    auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(conn.ok());
    // Reads one row; collect_rows does the stepping and calls this for each row it reaches.
    const auto ints = [](const Statement& row) { return read_integer(row, 0, not_expected_words); };

    auto three = conn->prepare("SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3");
    ASSERT_TRUE(three.ok());
    EXPECT_EQ(collect_rows(*three, ints).value_or({}), (std::vector<std::int64_t>{1, 2, 3}));

    // No rows is a success with an empty vector, not an error.
    auto none = conn->prepare("SELECT 1 WHERE 0");
    ASSERT_TRUE(none.ok());
    auto empty = collect_rows(*none, ints);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());

    // The second row fails, so the 1 already read is not handed back. A compound SELECT takes its
    // column names from its first part, hence "v" in the message for a row that has no alias.
    auto mixed = conn->prepare("SELECT 1 AS v UNION ALL SELECT 'two' UNION ALL SELECT 3");
    ASSERT_TRUE(mixed.ok());
    auto failed = collect_rows(*mixed, ints);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "conversion error: column 0 (v) is not an integer");
}

}  // namespace
}  // namespace kestil::db
