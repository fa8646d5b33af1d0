// The folder rows a scan reads and registers: a folder's id by path, registration as a managed
// folder, the folders at or below a root, the sort keys and the stored sidecar times.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "library/sqlite.h"
#include "library/statement_cache.h"

namespace kestil::store::folders {

// The id of the directory's row, when it has one; registers nothing.
db::SqlResult<std::optional<std::int64_t>> find_folder_id(db::StatementCache& library, const std::string& folder_path);
db::SqlResult<std::optional<std::int64_t>> find_folder_id(db::Connection& library, const std::string& folder_path);

// Registers the directory as a managed folder (named `name`) and gives the id of its row. A
// folder already managed is not written, so a rescan takes no write lock per folder; otherwise
// the write runs under the library writer lock (its poisoning is the error's text).
Result<std::int64_t> ensure_managed_folder(db::StatementCache& library, const std::string& folder_path,
                                           const std::string& name);
Result<std::int64_t> ensure_managed_folder(db::Connection& library, const std::string& folder_path,
                                           const std::string& name);

// (id, path) of the folder `path` and of every folder whose path starts with `prefix`.
db::SqlResult<std::vector<std::pair<std::int64_t, std::string>>> folders_at_or_below(db::Connection& library,
                                                                                   const std::string& path,
                                                                                   const std::string& prefix);

// Inside the caller's transaction: every folder's sort key, and folders without media dropped.
// Rows whose key is already right are not rewritten, so an unchanged rescan writes nothing.
db::SqlStatus refresh_all_sort_keys(db::Connection& library);

// The sidecar time stored for the folder; nothing without a row or a time.
db::SqlResult<std::optional<std::int64_t>> stored_sidecar_time(db::StatementCache& library, std::int64_t folder_id);

}  // namespace kestil::store::folders
