// Storing one batch of scanned files: excluded and just-removed files are left out, duplicate
// links are checked again, media rows are upserted without touching the user's own columns, and
// the thumbnail cache gets the quick thumbnails or loses the stale entries of changed files.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <tuple>
#include <vector>

#include "indexer/scan/scan_control.h"
#include "library/statement_cache.h"
#include "library/sqlite.h"

namespace kestil::indexer {

// A media row as one batch wrote it, for callers that keep their own copy of a folder's rows.
struct StoredMediaRow {
    std::int64_t folder_id = 0;
    std::string filename;
    std::int64_t id = 0;
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    std::optional<std::int64_t> mtime_ns;
    bool linked = false;  // stored with a duplicate link, whose target id the caller does not know
};

// Stores batches through the scan's statement caches of its two connections, so a scan of many
// small batches prepares each statement once.
class MediaBatchWriter {
public:
    MediaBatchWriter(db::StatementCache& library, db::StatementCache& thumbs) : library_(library), thumbs_(thumbs) {}

    // `stored`, when given, receives every row written, in batch order.
    ScanResult<MediaBatchResult> insert(std::vector<ScanBatchItem> batch, const ScanControl& control,
                                        std::vector<StoredMediaRow>* stored = nullptr);

private:
    const std::string& upsert_text(std::size_t rows, bool keep_appearance, bool linked);
    db::StatementCache& library_;
    db::StatementCache& thumbs_;
    std::map<std::tuple<std::size_t, bool, bool>, std::string> upsert_texts_;  // (rows, keep appearance, linked)
};

ScanResult<MediaBatchResult> insert_media_batch(db::Connection& library, db::Connection& thumbs,
                                                std::vector<ScanBatchItem> batch, const ScanControl& control);

// Folder id -> path and folder id -> excluded names, as one call of insert_media_batch reads them.
using FolderPathMap = std::unordered_map<std::int64_t, std::string>;
using FolderExcludedMap = std::unordered_map<std::int64_t, std::unordered_set<std::string>>;

bool keep_batch_item(const FolderPathMap& paths, const FolderExcludedMap& excluded, const ScanBatchItem& item);

}  // namespace kestil::indexer
