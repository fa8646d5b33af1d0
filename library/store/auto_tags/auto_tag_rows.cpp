// Row readers of the auto-tag statements.
#include "library/store/auto_tags/auto_tag_rows.h"

#include "library/column_read.h"

namespace kestil::store::auto_tags {

namespace {

db::SqliteError type_error(const db::Statement& st, int col, std::string_view expected) {
    return db::SqliteError{SQLITE_MISMATCH,
                           "conversion error: " + db::column_label(st, col) + " is not " + std::string(expected)};
}

db::ColumnType type_of(const db::Statement& st, int col) { return db::column_type(st, col); }

}  // namespace

db::SqlResult<bool> step_row(db::Statement& st) {
    auto step = st.step();
    if (!step) return err(step.error());
    return *step == db::Step::Row;
}

db::SqlResult<std::int64_t> int_column(const db::Statement& st, int col) {
    if (type_of(st, col) != db::ColumnType::Integer) return err(type_error(st, col, "an integer"));
    return st.column_int(col);
}

db::SqlResult<std::string_view> text_view_column(const db::Statement& st, int col) {
    if (type_of(st, col) != db::ColumnType::Text) return err(type_error(st, col, "a text"));
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.handle(), col));
    return std::string_view(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(st.handle(), col)));
}

db::SqlResult<float> f32_column(const db::Statement& st, int col) {
    auto v = db::read_number(st, col);
    if (!v) return err(std::move(v).error());
    return static_cast<float>(*v);
}

db::SqlResult<std::optional<std::span<const std::uint8_t>>> blob_column(const db::Statement& st, int col) {
    const db::ColumnType type = type_of(st, col);
    if (type == db::ColumnType::Null) return std::optional<std::span<const std::uint8_t>>{};
    if (type != db::ColumnType::Blob) return err(type_error(st, col, "a blob"));
    const void* data = sqlite3_column_blob(st.handle(), col);
    const int bytes = sqlite3_column_bytes(st.handle(), col);
    if (!data || bytes <= 0) return std::optional<std::span<const std::uint8_t>>(std::span<const std::uint8_t>{});
    return std::optional<std::span<const std::uint8_t>>(
        std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(bytes)));
}

db::SqlResult<ScanKey> read_scan_key(const db::Statement& st) {
    auto size = int_column(st, 0);
    if (!size) return err(size.error());
    auto mtime = int_column(st, 1);
    if (!mtime) return err(mtime.error());
    auto key = db::read_text(st, 2);
    if (!key) return err(key.error());
    auto rev = int_column(st, 3);
    if (!rev) return err(rev.error());
    return ScanKey{*size, *mtime, std::move(key).value(), *rev};
}

db::SqlResult<FileState> read_file_state(const db::Statement& st) {
    auto size = int_column(st, 0);
    if (!size) return err(size.error());
    auto mtime = int_column(st, 1);
    if (!mtime) return err(mtime.error());
    return FileState{*size, *mtime};
}

}  // namespace kestil::store::auto_tags
