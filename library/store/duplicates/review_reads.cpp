// The review's cursor, its one-row reload and the accepted-auto-tag test.
#include "library/store/duplicates/review_reads.h"

#include "library/store/duplicates/duplicate_sql.h"

namespace kestil::store::duplicates {

namespace {

// The row the next step lands on; nothing after the last.
db::SqlResult<std::optional<ReviewRow>> step_review_row(db::Statement& st) {
    auto step = st.step();
    if (!step) return err(std::move(step).error());
    // An empty optional is a normal answer (end of the rows, or no such id), kept apart from a
    // failed step, which travels as the error.
    if (*step == db::Step::Done) return std::optional<ReviewRow>();
    auto row = read_review_row(st);
    if (!row) return err(std::move(row).error());
    return std::optional<ReviewRow>(std::move(row).value());
}

}  // namespace

db::SqlResult<ReviewRowCursor> ReviewRowCursor::open(db::Connection& conn) {
    auto st = conn.prepare(sql::review_rows());
    if (!st) return err(std::move(st).error());
    // SQLite reads an unbound parameter as NULL without complaint, so a stray ?1 in the text could
    // quietly drop rows from the review.
    if (sqlite3_bind_parameter_count(st->handle()) != 0)
        return err(db::SqliteError{SQLITE_RANGE, "the review's rows take no parameters"});
    return ReviewRowCursor(std::move(st).value());
}

db::SqlResult<std::optional<ReviewRow>> ReviewRowCursor::next() { return step_review_row(st_); }

db::SqlResult<std::optional<ReviewRow>> ReviewRowReload::find(std::int64_t id) {
    auto st = conn_->prepare(sql::review_row_by_id());
    if (!st) return err(std::move(st).error());
    // The assignment drops the previous lookup's statement and the row it stood on. A failed
    // prepare returns before this, so the former statement then stays.
    st_ = std::move(st).value();
    st_.bind(1, id);
    return step_review_row(st_);
}

db::SqlResult<AcceptedAutoTags> AcceptedAutoTags::prepare(db::Connection& conn) {
    auto st = conn.prepare(sql::accepted_auto_tags());
    if (!st) return err(std::move(st).error());
    return AcceptedAutoTags(std::move(st).value());
}

db::SqlResult<bool> AcceptedAutoTags::find(std::int64_t id, std::int64_t size, std::int64_t mtime_ns) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    st_.reset();
    st_.bind(1, id).bind(2, size).bind(3, mtime_ns);
    auto step = st_.step();
    if (!step) {
        st_.reset();
        return err(std::move(step).error());
    }
    // No row and a first column of 0 both mean false. The value is taken before the reset below,
    // which ends access to the row.
    const bool found = *step == db::Step::Row && st_.column_int(0) != 0;
    st_.reset();
    return found;
}

}  // namespace kestil::store::duplicates
