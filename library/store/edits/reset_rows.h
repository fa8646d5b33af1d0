// The statements of the edit reset, prepared once per run on its one read-write connection: the
// selection of the photos that take part (photos of managed folders that have an edit), the checks
// made while a folder is prepared, and the guarded writes of its transaction. A guard compares
// column `edit` with the exact text read while preparing, so a change made meanwhile by a writer
// that does not hold the edit-operation lock (the scanner) is caught.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "library/sqlite.h"

namespace kestil::store::edits {

struct ResetCandidate {
    std::int64_t folder_id = 0;
    std::string folder_path;
    std::string file_name;
};

// The photo's state now, as preparation sees it.
struct ResetPhoto {
    std::optional<std::string> edit;
    bool eligible = false;  // still a photo of a managed folder, and still in the same folder
};

// The item's history beside its current edit.
struct ResetHistory {
    std::optional<std::string> edit;  // media.edit
    bool has_row = false;             // an edit_history row exists
    std::optional<std::string> cur;
    std::optional<std::string> past;  // NULL in a present row means a damaged row
};

class ResetRows {
public:
    static db::SqlResult<ResetRows> prepare(db::Connection& conn);

    // Nothing when the id is not a photo of a managed folder with an edit.
    db::SqlResult<std::optional<ResetCandidate>> candidate(std::int64_t media_id);
    // Nothing when the row is gone.
    db::SqlResult<std::optional<ResetPhoto>> photo(std::int64_t media_id, std::int64_t folder_id);
    // Nothing when the row is gone.
    db::SqlResult<std::optional<ResetHistory>> history(std::int64_t media_id);
    // Nothing when the row is gone or its edit is no longer `edit`.
    db::SqlResult<std::optional<ResetHistory>> history_at(std::int64_t media_id, const std::string& edit);
    // The number of rows changed: 1 unless the photo changed since `edit` was read.
    db::SqlResult<int> clear_edit(std::int64_t media_id, std::int64_t folder_id, const std::string& edit);
    // cur NULL, future "[]".
    db::SqlStatus put_history(std::int64_t media_id, const std::string& past);
    db::SqlStatus set_folder_time(std::int64_t folder_id, std::optional<std::int64_t> time);

private:
    ResetRows() = default;
    db::SqlResult<std::optional<ResetHistory>> read_history(db::Statement& st);

    db::Connection* conn_ = nullptr;
    db::Statement candidate_, photo_, history_, history_at_, clear_, put_history_, folder_time_;
};

}  // namespace kestil::store::edits
