// What one scan learns about library.db while its body runs: the ids of the folders it
// registered and each folder's media rows, as first read plus the rows the scan stored since.
// The rows of the root's folders are read ahead on a thread of their own (RowPrefetch); rows this
// scan stores in a folder before its read-ahead rows are taken are applied to them then.
// The driver's reconciliation takes them instead of reading every row a second time, but only
// while no other connection has committed to library.db since the cache began; otherwise it
// reads the database as before.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/result.h"
#include "indexer/scan/existing_rows.h"
#include "indexer/scan/media_upsert.h"
#include "indexer/scan/row_prefetch.h"
#include "library/store/scan/scan_statements.h"

namespace kestil::indexer {

class ScanRowCache {
public:
    // Notes the database's version as other connections see it; call before the first read.
    // With a root, the rows of its folders are read ahead.
    Status begin(store::scan::ScanStatements& statements, const std::string& root = {});
    // True while no other connection has committed since begin() and nothing was dropped.
    Result<bool> still_current(store::scan::ScanStatements& statements);
    // Gives up on the cache: a write of this scan changed rows it does not track.
    void invalidate();

    std::unordered_map<std::string, std::int64_t>& folder_ids() { return folder_ids_; }
    // The folder's rows, read on first use.
    Result<const ExistingRowMap*> folder_rows(store::scan::ScanStatements& statements, std::int64_t folder_id);
    void add_stored(const std::vector<StoredMediaRow>& rows);
    // Moves the folder's rows out of the cache, or reads them when they are not cached.
    Status take_folder_rows(store::scan::ScanStatements& statements, std::int64_t folder_id, ExistingRowMap& out);

private:
    // The folder's rows: read ahead, or read now.
    Result<ExistingRowMap> read_folder(store::scan::ScanStatements& statements, std::int64_t folder_id);

    std::int64_t data_version_ = 0;
    bool begun_ = false;
    bool valid_ = true;
    std::unordered_map<std::string, std::int64_t> folder_ids_;
    std::unordered_map<std::int64_t, ExistingRowMap> rows_;
    // Rows stored in folders whose rows are not in `rows_` yet, for their read-ahead rows.
    std::unordered_map<std::int64_t, std::vector<StoredMediaRow>> stored_before_read_;
    std::unique_ptr<RowPrefetch> prefetch_;
};

}  // namespace kestil::indexer
