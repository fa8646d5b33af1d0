// What one scan learns about library.db while its body runs: the ids of the folders it
// registered and each folder's media rows, as first read plus the rows the scan stored since.
// The driver's reconciliation takes them instead of reading every row a second time, but only
// while no other connection has committed to library.db since the cache began; otherwise it
// reads the database as before.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/result.h"
#include "indexer/scan/existing_rows.h"
#include "indexer/scan/media_upsert.h"

namespace kestil::indexer {

class ScanRowCache {
public:
    // Notes the database's version as other connections see it; call before the first read.
    Status begin(db::StatementCache& library);
    // True while no other connection has committed since begin() and nothing was dropped.
    Result<bool> still_current(db::StatementCache& library);
    // Gives up on the cache: a write of this scan changed rows it does not track.
    void invalidate();

    std::unordered_map<std::string, std::int64_t>& folder_ids() { return folder_ids_; }
    // The folder's rows, read with kFolderMediaMapSql on first use.
    Result<const ExistingRowMap*> folder_rows(db::StatementCache& library, std::int64_t folder_id);
    void add_stored(const std::vector<StoredMediaRow>& rows);
    // Moves the folder's rows out of the cache, or reads them when they are not cached.
    Status take_folder_rows(db::StatementCache& library, std::int64_t folder_id, ExistingRowMap& out);

private:
    std::int64_t data_version_ = 0;
    bool begun_ = false;
    bool valid_ = true;
    std::unordered_map<std::string, std::int64_t> folder_ids_;
    std::unordered_map<std::int64_t, ExistingRowMap> rows_;
};

}  // namespace kestil::indexer
