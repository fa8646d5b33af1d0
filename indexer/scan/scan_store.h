// The database side of one scan: its two connections with their statement caches, the batch
// writer and the row cache. The members are declared in this order so the statements are
// finalized before the connections.
#pragma once

#include <memory>

#include "indexer/scan/media_upsert.h"
#include "indexer/scan/scan_control.h"
#include "indexer/scan/scan_row_cache.h"
#include "library/db.h"
#include "library/statement_cache.h"

namespace kestil::indexer {

struct ScanStore {
    ScanStore(db::Connection l, db::Connection t) : library(std::move(l)), thumbs(std::move(t)) {}
    ScanStore(const ScanStore&) = delete;
    ScanStore& operator=(const ScanStore&) = delete;
    db::Connection library;
    db::Connection thumbs;
    db::StatementCache library_statements{library};
    db::StatementCache thumbs_statements{thumbs};
    MediaBatchWriter writer{library_statements, thumbs_statements};
    ScanRowCache row_cache;
};

// Opens library.db and thumbs.db for a scan: fewer checkpoints while it writes, and the writer's
// statement journals in memory.
ScanResult<std::unique_ptr<ScanStore>> open_scan_store(const DataPaths& paths);

}  // namespace kestil::indexer
