// The database side of one scan: its two connections with their kept statements, the batch
// writer and the row cache. The members are declared in this order so the statements are
// finalized before the connections.
#pragma once

#include <memory>

#include "indexer/scan/media_upsert.h"
#include "indexer/scan/scan_control.h"
#include "indexer/scan/scan_row_cache.h"
#include "library/db.h"
#include "library/store/scan/scan_statements.h"

namespace kestil::indexer {

struct ScanStore {
    ScanStore(db::Connection l, db::Connection t) : library(std::move(l)), thumbs(std::move(t)) {}
    ScanStore(const ScanStore&) = delete;
    ScanStore& operator=(const ScanStore&) = delete;
    db::Connection library;
    db::Connection thumbs;
    store::scan::ScanStatements statements{library, thumbs};
    MediaBatchWriter writer{statements};
    ScanRowCache row_cache;
};

// Opens library.db and thumbs.db for a scan: fewer checkpoints while it writes, and the writer's
// statement journals in memory.
ScanResult<std::unique_ptr<ScanStore>> open_scan_store(const DataPaths& paths);

}  // namespace kestil::indexer
