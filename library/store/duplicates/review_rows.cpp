// Row readers of the duplicate statements, with the library's checked column reads.
#include "library/store/duplicates/review_rows.h"

#include <limits>

#include "library/column_read.h"

namespace kestil::store::duplicates {

namespace {

// Columns 0..2 of the review and action rows: media id, file name, folder.
template <class Row>
db::SqlStatus read_id_and_place(const db::Statement& st, Row& row) {
    // Fills the caller's row in place, so a failure at column 1 or 2 leaves it half filled; both
    // callers then return the error and drop the row.
    auto id = db::read_int(st, 0);
    if (!id) return err(id.error());
    row.id = *id;
    auto filename = db::read_text(st, 1);
    if (!filename) return err(filename.error());
    row.filename = std::move(filename).value();
    auto folder = db::read_text(st, 2);
    if (!folder) return err(folder.error());
    row.folder = std::move(folder).value();
    return {};
}

}  // namespace

// Serves both sql::review_rows and sql::review_row_by_id, so the two must select the same six
// columns in the same order.
db::SqlResult<ReviewRow> read_review_row(const db::Statement& st) {
    ReviewRow row;
    if (auto place = read_id_and_place(st, row); !place) return err(std::move(place).error());
    // The bounds make the cast below lossless: a stored 2147483648, one above the 32-bit maximum,
    // fails the read instead of turning into a negative kind.
    auto kind = db::read_int(st, 3, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
    if (!kind) return err(kind.error());
    row.kind = static_cast<std::int32_t>(*kind);
    auto size = db::read_int(st, 4);
    if (!size) return err(size.error());
    row.size = *size;
    auto annotated = db::read_int(st, 5);
    if (!annotated) return err(annotated.error());
    row.annotated = *annotated != 0;
    return row;
}

// Here the folder comes first, at column 0, and there is no id, so the shared reader of columns
// 0..2 does not fit.
db::SqlResult<OriginalRow> read_original_row(const db::Statement& st) {
    OriginalRow row;
    auto folder = db::read_text(st, 0);
    if (!folder) return err(folder.error());
    row.folder = std::move(folder).value();
    auto filename = db::read_text(st, 1);
    if (!filename) return err(filename.error());
    row.filename = std::move(filename).value();
    auto size = db::read_int(st, 2);
    if (!size) return err(size.error());
    row.size = *size;
    return row;
}

db::SqlResult<ActionRow> read_action_row(const db::Statement& st) {
    ActionRow row;
    if (auto place = read_id_and_place(st, row); !place) return err(std::move(place).error());
    auto managed = db::read_int(st, 3);
    if (!managed) return err(managed.error());
    // Stricter than the annotated flag above: only 1 counts as managed, so a stored 2 gives false
    // here while it would give true there.
    row.managed = *managed == 1;
    auto size = db::read_int(st, 4);
    if (!size) return err(size.error());
    row.size = *size;
    auto mtime = db::read_int(st, 5);
    if (!mtime) return err(mtime.error());
    row.mtime = *mtime;
    // NULL is tested first because the plain integer read treats it as an error. The field then
    // stays empty, which differs from a stored 0.
    if (!st.is_null(6)) {
        auto ns = db::read_int(st, 6);
        if (!ns) return err(ns.error());
        row.mtime_ns = *ns;
    }
    return row;
}

}  // namespace kestil::store::duplicates
