// Row readers of the duplicate statements, with the library's checked column reads.
#include "library/store/duplicates/review_rows.h"

#include <limits>

#include "library/column_read.h"

namespace kestil::store::duplicates {

namespace {

constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();

db::SqlResult<std::int64_t> int_col(const db::Statement& st, int col, std::int64_t min = kI64Min,
                                    std::int64_t max = kI64Max) {
    return db::read_int(st, col, min, max);
}

db::SqlResult<std::string> text_col(const db::Statement& st, int col) { return db::read_text(st, col); }

}  // namespace

db::SqlResult<ReviewRow> read_review_row(const db::Statement& st) {
    ReviewRow row;
    auto id = int_col(st, 0);
    if (!id) return err(id.error());
    row.id = *id;
    auto filename = text_col(st, 1);
    if (!filename) return err(filename.error());
    row.filename = std::move(filename).value();
    auto folder = text_col(st, 2);
    if (!folder) return err(folder.error());
    row.folder = std::move(folder).value();
    auto kind = int_col(st, 3, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
    if (!kind) return err(kind.error());
    row.kind = static_cast<std::int32_t>(*kind);
    auto size = int_col(st, 4);
    if (!size) return err(size.error());
    row.size = *size;
    auto annotated = int_col(st, 5);
    if (!annotated) return err(annotated.error());
    row.annotated = *annotated != 0;
    return row;
}

db::SqlResult<OriginalRow> read_original_row(const db::Statement& st) {
    OriginalRow row;
    auto folder = text_col(st, 0);
    if (!folder) return err(folder.error());
    row.folder = std::move(folder).value();
    auto filename = text_col(st, 1);
    if (!filename) return err(filename.error());
    row.filename = std::move(filename).value();
    auto size = int_col(st, 2);
    if (!size) return err(size.error());
    row.size = *size;
    return row;
}

db::SqlResult<ActionRow> read_action_row(const db::Statement& st) {
    ActionRow row;
    auto id = int_col(st, 0);
    if (!id) return err(id.error());
    row.id = *id;
    auto filename = text_col(st, 1);
    if (!filename) return err(filename.error());
    row.filename = std::move(filename).value();
    auto folder = text_col(st, 2);
    if (!folder) return err(folder.error());
    row.folder = std::move(folder).value();
    auto managed = int_col(st, 3);
    if (!managed) return err(managed.error());
    row.managed = *managed == 1;
    auto size = int_col(st, 4);
    if (!size) return err(size.error());
    row.size = *size;
    auto mtime = int_col(st, 5);
    if (!mtime) return err(mtime.error());
    row.mtime = *mtime;
    if (!st.is_null(6)) {
        auto ns = int_col(st, 6);
        if (!ns) return err(ns.error());
        row.mtime_ns = *ns;
    }
    return row;
}

}  // namespace kestil::store::duplicates
