// The first half of a scan: the enumerator runs on its own thread while this thread stores every
// file that has no media row yet, so new photos appear during a long walk. Files already known
// are left to the driver's reconciliation over the complete listing returned here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "indexer/scan/enumerate_root.h"
#include "indexer/scan/scan_hooks.h"
#include "indexer/scan/scan_run.h"

namespace kestil::indexer {

// The new files the body stored.
struct NewFilesStored {
    std::uint64_t files = 0;
    std::uint64_t quick_thumbs = 0;
    StoredThisScan names;  // (folder id, file name) of each
    // Per folder, for the duplicate pass; filled only with detection on.
    std::vector<DuplicateGroup> duplicate_groups;
};

// What the body hands back: the enumeration's listing, how the files were found and what it stored.
struct BodyOutcome {
    EnumerationResult listing;
    std::string source;  // the enumeration source ("walk", "ntfs_candidates", "walk_fallback")
    std::optional<std::string> fallback_reason;
    NewFilesStored stored;
};

// Threads reading the files' metadata during the body, for a pool of `pool_threads` (0: the default pool).
std::size_t scan_reader_count(int pool_threads);

// Returns only after the enumerator thread has ended. Reports every stored chunk through the run's
// progress.
ScanResult<BodyOutcome> scan_pipeline_body(ScanRun& run);

}  // namespace kestil::indexer
