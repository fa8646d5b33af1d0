// The column-type reader: each SQLite type read as itself or refused with the column named.
#include "library/column_read.h"

#include <gtest/gtest.h>

namespace kestil::db {
namespace {

struct Row {
    Connection conn;
    Statement st;
};

Row row_of(const char* select) {
    auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_TRUE(conn.ok());
    auto st = conn->prepare(select);
    EXPECT_TRUE(st.ok());
    EXPECT_EQ(st->step().value_or(Step::Done), Step::Row);
    return Row{std::move(*conn), std::move(*st)};
}

TEST(ColumnRead, TypesAndTheirNames) {
    auto r = row_of("SELECT 1 AS i, 1.5 AS f, 'x' AS t, x'00' AS b, NULL AS n");
    const std::pair<ColumnType, std::string_view> expected[] = {
        {ColumnType::Integer, "Integer"}, {ColumnType::Real, "Real"}, {ColumnType::Text, "Text"},
        {ColumnType::Blob, "Blob"},       {ColumnType::Null, "Null"}};
    for (int col = 0; col < 5; ++col) {
        EXPECT_EQ(column_type(r.st, col), expected[col].first);
        EXPECT_EQ(column_type_name(column_type(r.st, col)), expected[col].second);
    }
    EXPECT_EQ(column_label(r.st, 2), "column 2 (t)");
}

TEST(ColumnRead, CheckedReadsRefuseOtherTypesAndRanges) {
    auto r = row_of("SELECT 300 AS small, 'x' AS t, NULL AS n, 2 AS two, 2.5 AS f");
    EXPECT_EQ(read_int(r.st, 0, 0, 1000).value_or(-1), 300);
    auto out_of_range = read_int(r.st, 0, 0, 255);
    ASSERT_FALSE(out_of_range.ok());
    EXPECT_EQ(out_of_range.error().code, SQLITE_MISMATCH);
    EXPECT_EQ(out_of_range.error().message, "conversion error: column 0 (small) value 300 is out of range 0..255");
    auto text_as_int = read_int(r.st, 1, 0, 10);
    ASSERT_FALSE(text_as_int.ok());
    EXPECT_EQ(text_as_int.error().message, "conversion error: column 1 (t) holds Text, an integer was expected");
    EXPECT_EQ(read_opt_int(r.st, 2, 0, 10).value_or(std::optional<std::int64_t>(7)), std::nullopt);
    EXPECT_FALSE(read_opt_int(r.st, 1, 0, 10).ok());
    EXPECT_EQ(read_text(r.st, 1).value_or(""), "x");
    EXPECT_FALSE(read_text(r.st, 3).ok());
    EXPECT_EQ(read_number(r.st, 3).value_or(0), 2.0);
    EXPECT_EQ(read_number(r.st, 4).value_or(0), 2.5);
    EXPECT_FALSE(read_number(r.st, 1).ok());
}

}  // namespace
}  // namespace kestil::db
