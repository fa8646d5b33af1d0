// Reads and the one write of the scan-time duplicate pass.
#include "library/store/duplicates/scan_link_rows.h"

#include "library/store/duplicates/duplicate_sql.h"

namespace kestil::store::duplicates {

namespace {

// A row id by a statement of two parameters; nothing when there is no row.
template <class A>
db::SqlResult<std::optional<std::int64_t>> find_id(db::Connection& conn, const std::string& text, const A& a,
                                                   const std::string& b) {
    auto st = conn.prepare(text);
    if (!st) return err(std::move(st).error());
    // The type of `a` picks the binding of ?1: an integer folder id for one caller, a folder path
    // for the other.
    st->bind(1, a).bind(2, b);
    auto step = st->step();
    if (!step) return err(std::move(step).error());
    if (*step == db::Step::Done) return std::optional<std::int64_t>();
    // Only the first row is read; the local statement ends with the call, so no read stays open.
    return std::optional<std::int64_t>(st->column_int(0));
}

}  // namespace

db::SqlResult<OriginalRowCursor> OriginalRowCursor::open(db::Connection& conn) {
    auto st = conn.prepare(sql::link_originals());
    if (!st) return err(std::move(st).error());
    // The cursor starts before the first row, so next() must have returned true before row() is
    // called.
    return OriginalRowCursor(std::move(st).value());
}

db::SqlResult<bool> OriginalRowCursor::next() {
    auto step = st_.step();
    if (!step) return err(std::move(step).error());
    return *step == db::Step::Row;
}

db::SqlResult<std::optional<std::int64_t>> media_id_in_folder(db::Connection& conn, std::int64_t folder_id,
                                                              const std::string& filename) {
    return find_id(conn, sql::media_id_in_folder(), folder_id, filename);
}

db::SqlResult<std::optional<std::int64_t>> media_id_at_path(db::Connection& conn, const std::string& folder,
                                                            const std::string& filename) {
    return find_id(conn, sql::media_id_at_path(), folder, filename);
}

db::SqlStatus set_duplicate_of(db::Connection& conn, std::int64_t target, std::int64_t id) {
    auto st = conn.prepare(sql::set_duplicate_of());
    if (!st) return err(std::move(st).error());
    // The target is ?1 and the media id ?2. Both are plain 64-bit integers, so swapping them would
    // compile and make the original a copy of its own copy.
    st->bind(1, target).bind(2, id);
    return st->run();
}

db::SqlResult<bool> LinkToPathCheck::links(std::int64_t folder_id, const std::string& filename,
                                           const std::string& target_folder, const std::string& target_filename) {
    // A failed prepare leaves the optional empty, so the next check tries again.
    if (!st_) {
        auto prepared = conn_->prepare(sql::links_to_path());
        if (!prepared) return err(std::move(prepared).error());
        st_.emplace(std::move(prepared).value());
    }
    // The error return after a failed step skips the closing reset, so this one makes the
    // statement ready for new bindings in that case too.
    st_->reset();
    st_->bind(1, folder_id).bind(2, filename);
    st_->bind(3, target_folder).bind(4, target_filename);
    auto step = st_->step();
    if (!step) return err(std::move(step).error());
    // The presence of a row is the whole answer; no column is read.
    const bool found = *step == db::Step::Row;
    // Ends the read, so the kept statement does not hold a read transaction open between checks.
    st_->reset();
    return found;
}

db::SqlResult<std::optional<LinkTarget>> LinkTargetLookup::find(std::int64_t id) {
    if (!st_) {
        auto prepared = conn_->prepare(sql::original_link_target());
        if (!prepared) return err(std::move(prepared).error());
        st_.emplace(std::move(prepared).value());
    }
    // As in the link check, this also clears what a failed step of an earlier lookup left behind.
    st_->reset();
    st_->bind(1, id);
    auto step = st_->step();
    if (!step) return err(std::move(step).error());
    std::optional<LinkTarget> found;
    if (*step == db::Step::Row) {
        // The values are copied out here because the reset below ends access to the row. The empty
        // last member leaves mtime_ns unset.
        found = LinkTarget{st_->column_text(0), st_->column_text(1), st_->column_int(2), st_->column_int(3), {}};
        // Without the NULL test, a row lacking this time would look like one whose time is 0.
        if (!st_->is_null(4)) found->mtime_ns = st_->column_int(4);
    }
    st_->reset();
    return found;
}

}  // namespace kestil::store::duplicates
