// The media rows a folder already has, and the change test that decides which of the folder's
// files on disk are stored again, which are skipped and which rows have lost their file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/result.h"
#include "indexer/scan/scan_hooks.h"
#include "library/sqlite.h"
#include "library/store/media/media_sql.h"

namespace kestil::indexer {

struct ExistingRow {
    std::int64_t id = 0;
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    std::optional<std::int64_t> mtime_ns;  // absent: the row is marked for re-examination
    std::optional<std::int64_t> duplicate_of;
};

// File name (exact) -> row.
using ExistingRowMap = std::unordered_map<std::string, ExistingRow>;

inline constexpr const char* kFolderMediaMapSql =
    store::media::sql::kExistingRowsOfFolder;

// `statement` is kFolderMediaMapSql, prepared once by the caller.
Result<ExistingRowMap> load_folder_media_map(db::Statement& statement, std::int64_t folder_id);

// The records to store, in input order. Entries found on disk are taken out of `map`; what
// remains are rows whose file is gone.
std::vector<KeptRecord> classify_folder_records(std::vector<FileRecord> records, ExistingRowMap& map,
                                                const StoredThisScan& stored_this_scan, std::int64_t folder_id,
                                                bool detect_duplicates);

}  // namespace kestil::indexer
