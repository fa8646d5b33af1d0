// Storing one batch of scanned files: excluded and just-removed files are left out, duplicate
// links are checked again, media rows are upserted without touching the user's own columns, and
// the thumbnail cache gets the quick thumbnails or loses the stale entries of changed files.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "indexer/scan/scan_control.h"
#include "library/sqlite.h"

namespace kestil::indexer {

ScanResult<MediaBatchResult> insert_media_batch(db::Connection& library, db::Connection& thumbs,
                                                std::vector<ScanBatchItem> batch, const ScanControl& control);

// Folder id -> path and folder id -> excluded names, as one call of insert_media_batch reads them.
using FolderPathMap = std::unordered_map<std::int64_t, std::string>;
using FolderExcludedMap = std::unordered_map<std::int64_t, std::unordered_set<std::string>>;

bool keep_batch_item(const FolderPathMap& paths, const FolderExcludedMap& excluded, const ScanBatchItem& item);

}  // namespace kestil::indexer
