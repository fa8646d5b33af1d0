/*
 * Fetches one item's history row, checks that it belongs to the current edit and parses its two
 * lists independently.
 */
#include "edit/history/read_history.h"

#include "edit/model/edit_reader.h"
#include "edit/model/stored_edit_match.h"
#include "library/store/edits/edit_rows.h"

namespace kestil::edit {

Result<EditHistory> read_edit_history(const DataPaths& paths, std::int64_t media_id) {
    auto conn = db::open_read_only(paths.library_db);
    if (!conn) return err(conn.error().display());
    auto row = store::edits::read_history_row(*conn, media_id);
    if (!row) return err(row.error().text());
    EditHistory history;
    // Also covers an item without a row; undo steps recorded for another edit would lead back to
    // states that do not fit.
    if (!*row || !same_stored_edit((*row)->cur, (*row)->edit)) return history;
    if (auto past = parse_edit_list((*row)->past)) history.past = std::move(past).value();
    if (auto future = parse_edit_list((*row)->future)) history.future = std::move(future).value();
    return history;
}

}  // namespace kestil::edit
