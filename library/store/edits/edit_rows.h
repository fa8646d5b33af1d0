// The rows that hold a photo's edit in library.db: column `edit` of the media row, the folder's
// recorded sidecar time and the item's row of `edit_history`. The edit writers (save and reset)
// and the history reader run these statements; the callers own the transactions and the locks.
//
// Column `edit` and `edit_history.cur` hold the stored form of an edit (or NULL for the default
// edit); `past` and `future` hold JSON arrays of edits in the ordered form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "library/sqlite.h"

namespace kestil::store::edits {

// Where the item's sidecar entry lives, and the edit it holds now.
struct EditTarget {
    std::int64_t folder_id = 0;
    std::string folder_path;
    std::string file_name;
    std::optional<std::string> edit;  // NULL: no edit
};

// Any kind, any folder (managed or not); nothing without a media row.
db::SqlResult<std::optional<EditTarget>> read_edit_target(db::Connection& conn, std::int64_t media_id);

// The media row's edit now: nothing when the row is gone; the inner value is none for NULL.
db::SqlResult<std::optional<std::optional<std::string>>> read_media_edit(db::Connection& conn, std::int64_t media_id);

// NULL for `time` none (the sidecar was deleted).
db::SqlStatus set_folder_sidecar_time(db::Connection& conn, std::int64_t folder_id, std::optional<std::int64_t> time);
db::SqlStatus set_media_edit(db::Connection& conn, std::int64_t media_id, const std::optional<std::string>& edit);

db::SqlStatus delete_edit_history(db::Connection& conn, std::int64_t media_id);
db::SqlStatus put_edit_history(db::Connection& conn, std::int64_t media_id, const std::optional<std::string>& cur,
                               const std::string& past, const std::string& future);

// The item's history row together with its media row's edit; nothing when either row is missing.
struct HistoryRow {
    std::optional<std::string> cur;
    std::optional<std::string> edit;  // media.edit
    std::string past;
    std::string future;
};

// A column of another type than the table declares fails the read.
db::SqlResult<std::optional<HistoryRow>> read_history_row(db::Connection& conn, std::int64_t media_id);

}  // namespace kestil::store::edits
