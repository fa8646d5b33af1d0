// The first half of a scan: the enumerator runs on its own thread while this thread stores every
// file that has no media row yet, so new photos appear during a long walk. Files already known
// are left to the driver's reconciliation over the complete listing returned here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "indexer/scan/enumerate_root.h"
#include "indexer/scan/folder_rows.h"
#include "indexer/scan/media_upsert.h"
#include "indexer/scan/scan_row_cache.h"
#include "indexer/scan/scan_hooks.h"
#include "indexer/scan/scan_pool.h"
#include "library/sqlite.h"

namespace kestil::indexer {

struct ScanBodyContext {
    // What the enumerator gets.
    std::string root;
    std::vector<roots::RootSetting> roots;
    std::optional<scan::CandidateList> candidates;
    ExtensionSet extensions;
    bool stage_timing = false;
    platform::WalkSeams seams;

    const ScanControl& control;
    ExclusionCache& exclusions;
    db::StatementCache& library;
    MediaBatchWriter& writer;
    ScanRowCache& rows;
    bool detect_duplicates = false;
    ScanWorkerPool* pool = nullptr;
    std::uint64_t& done;
    Stats& stats;
    StoredThisScan& stored_this_scan;
    std::vector<DuplicateGroup>& duplicate_groups;
    const ScanHooks& hooks;
};

// What the body hands back: the enumeration's listing and how the files were found.
struct BodyOutcome {
    EnumerationResult listing;
    std::string source;  // the enumeration source ("walk", "ntfs_candidates", "walk_fallback")
    std::optional<std::string> fallback_reason;
};

// Returns only after the enumerator thread has ended.
// Threads reading the files' metadata during the body, for a pool of `pool_threads` (0: the default pool).
std::size_t scan_reader_count(int pool_threads);

ScanResult<BodyOutcome> scan_pipeline_body(ScanBodyContext& context);

}  // namespace kestil::indexer
