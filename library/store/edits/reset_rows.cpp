/*
 * Keeps a set of prepared statements that are reused from photo to photo: a public method resets
 * its statement, binds the new arguments and then steps or runs it. Reads copy the columns into
 * plain structs, so a result stays valid after the statement moves on. The two history queries
 * share one column order and therefore one reader. prepare() is the only way to get an object, and
 * the connection given to it must outlive that object, because clear_edit() asks it for the change
 * count.
 */
#include "library/store/edits/reset_rows.h"

#include "library/store/edits/column_words.h"

namespace kestil::store::edits {

namespace {

// The history beside the edit: the row's presence is read apart from `cur`, whose NULL is a value.
constexpr std::string_view kHistorySql =
    "SELECT m.edit, h.media_id IS NOT NULL, h.cur, h.past FROM media m\n"
    "LEFT JOIN edit_history h ON h.media_id=m.id WHERE m.id=?1";
// Must list the same columns in the same order as kHistorySql, since read_history() reads both by
// position. Testing the edit inside the query compares it and reads the history in one step. A
// NULL edit equals nothing, so a photo whose edit was cleared gives no row.
constexpr std::string_view kHistoryAtSql =
    "SELECT m.edit, h.media_id IS NOT NULL, h.cur, h.past FROM media m\n"
    "LEFT JOIN edit_history h ON h.media_id=m.id WHERE m.id=?1 AND m.edit=?2";

}  // namespace

db::SqlResult<ResetRows> ResetRows::prepare(db::Connection& conn) {
    ResetRows rows;
    rows.conn_ = &conn;
    // Pairs each member with its text so that one loop can fill them. The pointers refer to the
    // local `rows` and are used only before it is returned. In the text of photo_ the eligibility
    // conditions are a column and not a WHERE, so an ineligible photo still gives a row while a
    // deleted one gives none.
    const std::pair<db::Statement*, std::string_view> statements[] = {
        {&rows.candidate_,
         "SELECT m.folder_id, f.path, m.filename\n"
         "FROM media m JOIN folder f ON f.id=m.folder_id\n"
         "WHERE m.id=?1 AND m.kind=0 AND f.managed=1 AND m.edit IS NOT NULL"},
        {&rows.photo_,
         "SELECT m.edit, (m.kind=0 AND f.managed=1 AND m.folder_id=?2)\n"
         "FROM media m JOIN folder f ON f.id=m.folder_id WHERE m.id=?1"},
        {&rows.history_, kHistorySql},
        {&rows.history_at_, kHistoryAtSql},
        {&rows.clear_, "UPDATE media SET edit=NULL WHERE id=?1 AND kind=0 AND folder_id=?2 AND edit=?3"},
        {&rows.put_history_,
         "INSERT OR REPLACE INTO edit_history(media_id,cur,past,future)\n"
         "VALUES(?1,NULL,?2,'[]')"},
        {&rows.folder_time_, "UPDATE folder SET sidecar_mtime=?2 WHERE id=?1"},
    };
    // The first text that fails to prepare ends the loop, and the statements made so far go away
    // with `rows`.
    for (const auto& [target, sql] : statements) {
        auto st = conn.prepare(sql);
        if (!st) return err(std::move(st).error());
        *target = std::move(st).value();
    }
    return rows;
}

db::SqlResult<std::optional<ResetCandidate>> ResetRows::candidate(std::int64_t media_id) {
    candidate_.reset();
    candidate_.bind(1, media_id);
    auto step = candidate_.step();
    if (!step) return err(std::move(step).error());
    if (*step == db::Step::Done) return std::optional<ResetCandidate>{};
    ResetCandidate c{candidate_.column_int(0), candidate_.column_text(1), candidate_.column_text(2)};
    candidate_.reset();  // ends the statement's read before any transaction begins
    return std::optional<ResetCandidate>(std::move(c));
}

// `folder_id` is the folder the caller expects. If 7 is bound and the photo now lies in folder 9,
// the comparison gives 0: `eligible` is false, yet the edit is still returned.
db::SqlResult<std::optional<ResetPhoto>> ResetRows::photo(std::int64_t media_id, std::int64_t folder_id) {
    photo_.reset();
    photo_.bind(1, media_id).bind(2, folder_id);
    auto step = photo_.step();
    if (!step) return err(std::move(step).error());
    if (*step == db::Step::Done) return std::optional<ResetPhoto>{};
    auto edit = db::read_opt_text(photo_, 0, column_words);
    if (!edit) return err(std::move(edit).error());
    ResetPhoto p{std::move(edit).value(), photo_.column_int(1) != 0};
    photo_.reset();
    return std::optional<ResetPhoto>(std::move(p));
}

// Expects a statement that the caller has just reset and bound. Without a history row the LEFT
// JOIN gives 0 in column 1 and NULL for `cur` and `past`, so only `has_row` tells a missing row
// from one whose `cur` is NULL. After an early error return, the reset at the start of the next
// call frees the statement.
db::SqlResult<std::optional<ResetHistory>> ResetRows::read_history(db::Statement& st) {
    auto step = st.step();
    if (!step) return err(std::move(step).error());
    if (*step == db::Step::Done) return std::optional<ResetHistory>{};
    ResetHistory h;
    auto edit = db::read_opt_text(st, 0, column_words);
    if (!edit) return err(std::move(edit).error());
    h.edit = std::move(edit).value();
    h.has_row = st.column_int(1) != 0;
    auto cur = db::read_opt_text(st, 2, column_words);
    if (!cur) return err(std::move(cur).error());
    h.cur = std::move(cur).value();
    auto past = db::read_opt_text(st, 3, column_words);
    if (!past) return err(std::move(past).error());
    h.past = std::move(past).value();
    st.reset();
    return std::optional<ResetHistory>(std::move(h));
}

db::SqlResult<std::optional<ResetHistory>> ResetRows::history(std::int64_t media_id) {
    history_.reset();
    history_.bind(1, media_id);
    return read_history(history_);
}

db::SqlResult<std::optional<ResetHistory>> ResetRows::history_at(std::int64_t media_id, const std::string& edit) {
    history_at_.reset();
    history_at_.bind(1, media_id).bind(2, edit);
    return read_history(history_at_);
}

// A mismatch is no error: if the edit was read as "A" and is now "B", the UPDATE succeeds and 0 is
// returned, so the caller has to check the count.
db::SqlResult<int> ResetRows::clear_edit(std::int64_t media_id, std::int64_t folder_id, const std::string& edit) {
    clear_.reset();
    clear_.bind(1, media_id).bind(2, folder_id).bind(3, edit);
    if (auto r = clear_.run(); !r) return err(std::move(r).error());
    // The count belongs to the connection's latest write, so no other write may come between the
    // run and this call.
    return conn_->changes();
}

// Works with or without an existing history row, and nothing of an old `cur` or `future` survives.
// Whatever has to remain must already be in `past`.
db::SqlStatus ResetRows::put_history(std::int64_t media_id, const std::string& past) {
    put_history_.reset();
    put_history_.bind(1, media_id).bind(2, past);
    return put_history_.run();
}

// An unknown folder id updates nothing and still succeeds, as no count is taken here.
db::SqlStatus ResetRows::set_folder_time(std::int64_t folder_id, std::optional<std::int64_t> time) {
    folder_time_.reset();
    folder_time_.bind(1, folder_id).bind(2, time);
    return folder_time_.run();
}

}  // namespace kestil::store::edits
