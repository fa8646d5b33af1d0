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

// Folder id -> path and folder id -> excluded names, as one call of insert_media_batch reads them.
using FolderPathMap = std::unordered_map<std::int64_t, std::string>;
using FolderExcludedMap = std::unordered_map<std::int64_t, std::unordered_set<std::string>>;

// Stores batches through the scan's statement caches of its two connections, so a scan of many
// small batches prepares each statement once.
class MediaBatchWriter {
public:
    MediaBatchWriter(db::StatementCache& library, db::StatementCache& thumbs) : library_(library), thumbs_(thumbs) {}

    // `stored`, when given, receives every row written, in batch order. The stages, in order:
    // drop_unwanted_items, recheck_duplicate_links, write_media_rows, update_thumbnail_cache.
    // The sort keys of `sort_key_folders` are refreshed in the transaction that writes the rows
    // (one commit, where a statement of its own for each would commit each).
    ScanResult<MediaBatchResult> insert(std::vector<ScanBatchItem> batch, const ScanControl& control,
                                        std::vector<StoredMediaRow>* stored = nullptr,
                                        const std::vector<std::int64_t>& sort_key_folders = {});

private:
    // A stored media id with its quick thumbnail (none: the cache entries of the file go stale).
    struct ThumbWork {
        std::int64_t id;
        const std::optional<QuickThumbnail>* quick;
    };
    ScanResult<FolderPathMap> drop_unwanted_items(std::vector<ScanBatchItem>& batch);
    static void recheck_duplicate_links(const FolderPathMap& paths, std::vector<ScanBatchItem>& batch);
    ScanStatus write_media_rows(const std::vector<ScanBatchItem>& batch, const ScanControl& control,
                                std::vector<StoredMediaRow>* stored, MediaBatchResult& result,
                                std::vector<ThumbWork>& thumb_work, const std::vector<std::int64_t>& sort_key_folders);
    // Runs inside the caller's transaction, under the library writer lock.
    ScanStatus refresh_sort_keys(const std::vector<std::int64_t>& folders);
    ScanStatus refresh_sort_keys_alone(const std::vector<std::int64_t>& folders);
    ScanStatus update_thumbnail_cache(const std::vector<ThumbWork>& thumb_work);
    const std::string& upsert_text(std::size_t rows, bool keep_appearance, bool linked);
    db::StatementCache& library_;
    db::StatementCache& thumbs_;
    std::map<std::tuple<std::size_t, bool, bool>, std::string> upsert_texts_;  // (rows, keep appearance, linked)
};

ScanResult<MediaBatchResult> insert_media_batch(db::Connection& library, db::Connection& thumbs,
                                                std::vector<ScanBatchItem> batch, const ScanControl& control);

bool keep_batch_item(const FolderPathMap& paths, const FolderExcludedMap& excluded, const ScanBatchItem& item);

}  // namespace kestil::indexer
