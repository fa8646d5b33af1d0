// The media rows a scan compares against the disk: a folder's rows with their change-test
// columns, its ids and its file names; and the rows' links to files about to be rewritten.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "library/sqlite.h"
#include "library/statement_cache.h"

namespace kestil::store::media {

struct ExistingRow {
    std::int64_t id = 0;
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    std::optional<std::int64_t> mtime_ns;  // absent: the row is marked for re-examination
    std::optional<std::int64_t> duplicate_of;
};

// File name (exact) -> row.
using ExistingRowMap = std::unordered_map<std::string, ExistingRow>;

// The rows of folder `folder_id`, through the scan's kept statements.
db::SqlResult<ExistingRowMap> existing_rows_of_folder(db::StatementCache& library, std::int64_t folder_id);

// Reads the rows of one folder after another with one statement prepared once.
class FolderRowReader {
public:
    static db::SqlResult<FolderRowReader> prepare(db::Connection& library);
    db::SqlResult<ExistingRowMap> read(std::int64_t folder_id);

private:
    explicit FolderRowReader(db::Statement st) : st_(std::move(st)) {}
    db::Statement st_;
};

// Reads the stored file names of one folder after another with one statement prepared once.
class FolderFileNames {
public:
    static db::SqlResult<FolderFileNames> prepare(db::Connection& library);
    db::SqlResult<std::vector<std::string>> read(std::int64_t folder_id);

private:
    explicit FolderFileNames(db::Statement st) : st_(std::move(st)) {}
    db::Statement st_;
};

// The ids of folder `folder_id`'s media rows.
db::SqlResult<std::vector<std::int64_t>> media_ids_of_folder(db::StatementCache& library, std::int64_t folder_id);

// The rows that point as duplicates to the files (folder id, file name) lose the link; the
// caller holds the writer lock.
db::SqlStatus unlink_duplicates_of(db::Connection& library,
                                   const std::vector<std::pair<std::int64_t, std::string_view>>& files);

// True when the library has no media row.
db::SqlResult<bool> library_is_empty(db::Connection& library);

}  // namespace kestil::store::media
