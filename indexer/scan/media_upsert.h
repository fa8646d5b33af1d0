// Storing one batch of scanned files: excluded and just-removed files are left out, duplicate
// links are checked again, media rows are upserted without touching the user's own columns, and
// the thumbnail cache gets the quick thumbnails or loses the stale entries of changed files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "indexer/scan/scan_control.h"
#include "library/sqlite.h"
#include "library/store/scan/media_batch_rows.h"
#include "library/store/scan/scan_statements.h"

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

// Folder id -> path and folder id -> excluded names, as one call of insert_media_batch reads them.
using FolderPathMap = std::unordered_map<std::int64_t, std::string>;
using FolderExcludedMap = std::unordered_map<std::int64_t, std::unordered_set<std::string>>;

// Stores batches through the scan's kept statements of its two connections, so a scan of many
// small batches prepares each statement once.
class MediaBatchWriter {
public:
    explicit MediaBatchWriter(store::scan::ScanStatements& statements)
        : rows_(statements), library_(statements.library.connection()) {}

    // `stored`, when given, receives every row written, in batch order. The stages, in order:
    // drop_unwanted_items, recheck_duplicate_links, write_media_rows, update_thumbnail_cache.
    // The sort keys of `sort_key_folders` are refreshed in the transaction that writes the rows
    // (one commit, where a statement of its own for each would commit each).
    ScanResult<MediaBatchResult> insert(std::vector<ScanBatchItem> batch, const ScanControl& control,
                                        std::vector<StoredMediaRow>* stored = nullptr,
                                        const std::vector<std::int64_t>& sort_key_folders = {});

private:
    using ThumbWork = store::scan::ThumbCacheUpdate;
    ScanResult<FolderPathMap> drop_unwanted_items(std::vector<ScanBatchItem>& batch);
    static void recheck_duplicate_links(const FolderPathMap& paths, std::vector<ScanBatchItem>& batch);
    ScanStatus write_media_rows(const std::vector<ScanBatchItem>& batch, const ScanControl& control,
                                std::vector<StoredMediaRow>* stored, MediaBatchResult& result,
                                std::vector<ThumbWork>& thumb_work, const std::vector<std::int64_t>& sort_key_folders);
    ScanStatus refresh_sort_keys_alone(const std::vector<std::int64_t>& folders);
    ScanStatus update_thumbnail_cache(const std::vector<ThumbWork>& thumb_work);
    store::scan::MediaBatchRows rows_;
    db::Connection& library_;
};

ScanResult<MediaBatchResult> insert_media_batch(db::Connection& library, db::Connection& thumbs,
                                                std::vector<ScanBatchItem> batch, const ScanControl& control);

bool keep_batch_item(const FolderPathMap& paths, const FolderExcludedMap& excluded, const ScanBatchItem& item);

}  // namespace kestil::indexer
