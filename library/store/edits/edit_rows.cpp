// The statements of the edit rows, each written once.
#include "library/store/edits/edit_rows.h"

#include "library/store/edits/column_words.h"

namespace kestil::store::edits {

namespace {

// Reads and writes the stored edit of one media item across tables media, folder and edit_history.
// The writers pass their text and a binder to one helper that prepares, binds and runs it; the
// readers prepare their own statement, take one row at most and return an empty optional when
// there is none. Each call is a single statement that opens no transaction, so a change that must
// keep the edit, its history and the sidecar time in step needs several calls inside one
// transaction of the caller.
db::SqlStatus run_once(db::Connection& conn, std::string_view sql, const auto& bind) {
    auto st = conn.prepare(sql);
    if (!st) return err(std::move(st).error());
    bind(*st);
    return st->run();
}

}  // namespace

db::SqlResult<std::optional<EditTarget>> read_edit_target(db::Connection& conn, std::int64_t media_id) {
    // The inner join means that a media row whose folder row is missing also gives nothing.
    auto st = conn.prepare(
        "SELECT m.folder_id, f.path, m.filename, m.edit\n"
        "FROM media m JOIN folder f ON f.id=m.folder_id WHERE m.id=?1");
    if (!st) return err(std::move(st).error());
    st->bind(1, media_id);
    auto step = st->step();
    if (!step) return err(std::move(step).error());
    if (*step == db::Step::Done) return std::optional<EditTarget>{};
    // NULL is a valid value here and becomes an empty optional; a value of another type, such as a
    // number, fails the read with the wording of column_words.
    auto edit = db::read_opt_text(*st, 3, column_words);
    if (!edit) return err(std::move(edit).error());
    return std::optional<EditTarget>(
        EditTarget{st->column_int(0), st->column_text(1), st->column_text(2), std::move(edit).value()});
}

db::SqlResult<std::optional<std::optional<std::string>>> read_media_edit(db::Connection& conn, std::int64_t media_id) {
    auto st = conn.prepare("SELECT edit FROM media WHERE id=?1");
    if (!st) return err(std::move(st).error());
    st->bind(1, media_id);
    auto step = st->step();
    if (!step) return err(std::move(step).error());
    if (*step == db::Step::Done) return std::optional<std::optional<std::string>>{};
    auto edit = db::read_opt_text(*st, 0, column_words);
    if (!edit) return err(std::move(edit).error());
    // Wraps the inner optional in a filled outer one. A missing row gives an empty outer value,
    // NULL gives an outer value holding none, and text gives both filled, so callers must test the
    // outer one first.
    return std::optional<std::optional<std::string>>(std::move(edit).value());
}

db::SqlStatus set_folder_sidecar_time(db::Connection& conn, std::int64_t folder_id, std::optional<std::int64_t> time) {
    // ?1 is the row's key and ?2 the new value, although ?2 comes first in the text; the binds go
    // by number, not by position.
    return run_once(conn, "UPDATE folder SET sidecar_mtime=?2 WHERE id=?1",
                    [&](db::Statement& st) { st.bind(1, folder_id).bind(2, time); });
}

db::SqlStatus set_media_edit(db::Connection& conn, std::int64_t media_id, const std::optional<std::string>& edit) {
    // Touches only column `edit`; the history row and the folder's sidecar time have their own
    // writers.
    return run_once(conn, "UPDATE media SET edit=?2 WHERE id=?1",
                    [&](db::Statement& st) { st.bind(1, media_id).bind(2, edit); });
}

db::SqlStatus delete_edit_history(db::Connection& conn, std::int64_t media_id) {
    // An item without a history row is no error, as a DELETE that matches nothing still succeeds.
    return run_once(conn, "DELETE FROM edit_history WHERE media_id=?1", [&](db::Statement& st) { st.bind(1, media_id); });
}

db::SqlStatus put_edit_history(db::Connection& conn, std::int64_t media_id, const std::optional<std::string>& cur,
                               const std::string& past, const std::string& future) {
    // On a key conflict, REPLACE deletes the old row and inserts a new one. A column left out of
    // the list would therefore fall back to its default instead of keeping its old value, so a new
    // column must be added here too.
    return run_once(conn,
                    "INSERT OR REPLACE INTO edit_history(media_id,cur,past,future)\n"
                    "VALUES(?1,?2,?3,?4)",
                    [&](db::Statement& st) { st.bind(1, media_id).bind(2, cur).bind(3, past).bind(4, future); });
}

db::SqlResult<std::optional<HistoryRow>> read_history_row(db::Connection& conn, std::int64_t media_id) {
    // Reading `cur` and the media row's edit in one statement takes both from the same snapshot,
    // so a write between two reads cannot make them disagree.
    auto st = conn.prepare(
        "SELECT h.cur, m.edit, h.past, h.future FROM edit_history h\n"
        "JOIN media m ON m.id = h.media_id WHERE h.media_id = ?1");
    if (!st) return err(std::move(st).error());
    st->bind(1, media_id);
    auto step = st->step();
    if (!step) return err(std::move(step).error());
    if (*step == db::Step::Done) return std::optional<HistoryRow>{};
    auto cur = db::read_opt_text(*st, 0, column_words);
    if (!cur) return err(std::move(cur).error());
    auto edit = db::read_opt_text(*st, 1, column_words);
    if (!edit) return err(std::move(edit).error());
    // Unlike the two columns before them, `past` and `future` must hold text: NULL in either fails
    // the whole read.
    auto past = db::read_text(*st, 2, column_words);
    if (!past) return err(std::move(past).error());
    auto future = db::read_text(*st, 3, column_words);
    if (!future) return err(std::move(future).error());
    return std::optional<HistoryRow>(HistoryRow{std::move(cur).value(), std::move(edit).value(),
                                                std::move(past).value(), std::move(future).value()});
}

}  // namespace kestil::store::edits
