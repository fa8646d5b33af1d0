// The statements a scan keeps on its two connections: a scan runs the same few statements
// hundreds of thousands of times, so each is prepared once per scan.
#pragma once

#include <cstdint>
#include <string>

#include "library/sqlite.h"
#include "library/statement_cache.h"

namespace kestil::store::scan {

struct ScanStatements {
    ScanStatements(db::Connection& library_db, db::Connection& thumbs_db) : library(library_db), thumbs(thumbs_db) {}
    ScanStatements(const ScanStatements&) = delete;
    ScanStatements& operator=(const ScanStatements&) = delete;
    db::StatementCache library;
    db::StatementCache thumbs;
};

// The scan writer's statement journals (a multi-row upsert journals many pages) in memory, and its
// pages read rather than mapped: a mapped read first searches the whole write-ahead log, which
// grows large while a scan writes.
db::SqlStatus use_scan_writer_settings(db::Connection& library);

// PRAGMA data_version of the library connection: it changes exactly when another connection
// commits.
db::SqlResult<std::int64_t> data_version(ScanStatements& s);

// The file of the library connection's main database; empty for an in-memory one.
std::string library_file(const ScanStatements& s);

}  // namespace kestil::store::scan
