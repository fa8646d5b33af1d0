// The rows one scan batch writes: media rows upserted without touching the user's own columns,
// each row's id learnt, the folders' sort keys, and the thumbnail cache entries of the stored files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "library/sqlite.h"
#include "library/store/scan/scan_statements.h"

namespace kestil::store::scan {

// One media row as a batch stores it. The views point into the caller's records, which outlive
// the call.
struct BatchMediaRow {
    std::int64_t folder_id = 0;
    std::string_view filename;
    int kind = 0;
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    std::optional<std::int64_t> mtime_ns;
    const std::string* duplicate_of_path = nullptr;  // the original's file; none: no link
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t taken_at = 0;
    std::optional<std::int64_t> tz_offset_min;
    std::optional<double> lat;
    std::optional<double> lon;
    std::optional<std::int64_t> color;
    std::optional<std::int64_t> duration_ms;
    const std::optional<std::string>* camera = nullptr;
    bool keep_appearance = false;  // the stored colour stays
};

// A thumbnail cache change of one stored file: its quick thumbnail put, or (none) its stale
// entries deleted.
struct ThumbCacheUpdate {
    std::int64_t media_id = 0;
    const std::vector<std::uint8_t>* quick_jpeg = nullptr;
};

// Writes batches through the scan's kept statements; the upsert texts are kept too, so a scan of
// many small batches builds and prepares each statement size once.
class MediaBatchRows {
public:
    explicit MediaBatchRows(ScanStatements& statements) : s_(statements) {}

    // The path of folder `folder_id`; nothing without a row.
    db::SqlResult<std::optional<std::string>> folder_path(std::int64_t folder_id);

    // Inside the caller's transaction, under the library writer lock: the rows, runs of rows of
    // the same kind in one statement of at most `max_rows_per_statement` rows. The id of each
    // row, in order.
    db::SqlResult<std::vector<std::int64_t>> upsert(const std::vector<BatchMediaRow>& rows,
                                                    std::size_t max_rows_per_statement);

    // The sort keys of the folders; inside the caller's transaction, under the writer lock.
    db::SqlStatus refresh_sort_keys(const std::vector<std::int64_t>& folders);

    // The thumbnail cache after the rows are stored, in a thumbs.db transaction of its own.
    db::SqlStatus update_thumbnail_cache(const std::vector<ThumbCacheUpdate>& updates);

private:
    const std::string& upsert_text(std::size_t rows, bool keep_appearance, bool linked);
    ScanStatements& s_;
    std::map<std::tuple<std::size_t, bool, bool>, std::string> upsert_texts_;  // (rows, keep appearance, linked)
};

// Every thumbnail of thumbs.db deleted (a library without media keeps none).
db::SqlStatus delete_all_thumbnails(db::Connection& thumbs);

}  // namespace kestil::store::scan
