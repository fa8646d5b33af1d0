// What the scanner thread needs of the scan engine: "scan this root (or directory) now", with
// its per-batch progress and its statistics. The engine is connected through RootScanner, so the
// scanner thread and its tests do not depend on how a scan is done.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace kestil::scan {

// One scan as the scanner thread asks for it.
struct RootScanJob {
    std::string root;  // a registered root, or a changed directory below one
    // The fast index's candidate paths; none: walk the directory tree.
    std::optional<std::vector<std::string>> candidates;
    bool detect_duplicates = false;
    std::vector<std::string> enabled_extensions;  // lower-case
    // The shutdown stop flag: once set, the scan must end as cancelled at its next check. The
    // engine also holds the import pause gate, which the scanner thread does not see.
    const std::atomic<bool>* cancel = nullptr;
};

struct AddedFile {
    std::string folder_name;
    std::string filename;
    std::int64_t media_id = 0;
};

// After each stored batch.
struct BatchProgress {
    std::vector<AddedFile> added;     // the files this batch newly added, in batch order
    std::vector<std::int64_t> ids;    // every media id the batch stored
    std::uint64_t done = 0;           // files stored so far, this batch included
    std::uint64_t total = 0;          // done plus the files still waiting (0 when not known)
};
using BatchCallback = std::function<void(const BatchProgress&)>;

// Stage timings in nanoseconds (counts for the last three), 0 unless stage timing is on.
struct StageTimings {
    std::uint64_t enumerate_wall_ns = 0;
    std::uint64_t file_metadata_task_ns = 0;
    std::uint64_t directory_sort_wall_ns = 0;
    std::uint64_t reconcile_wall_ns = 0;
    std::uint64_t open_read_task_ns = 0;
    std::uint64_t photo_metadata_parse_task_ns = 0;
    std::uint64_t video_metadata_read_parse_task_ns = 0;
    std::uint64_t embedded_thumb_task_ns = 0;
    std::uint64_t read_compute_wall_ns = 0;
    std::uint64_t db_batch_write_wall_ns = 0;
    std::uint64_t sidecar_wall_ns = 0;
    std::uint64_t sort_cleanup_wall_ns = 0;
    std::uint64_t metadata_bytes_read = 0;
    std::uint64_t prefetch_limit_files = 0;
    std::uint64_t prefetch_limit_bytes = 0;
};

// The statistics of a finished scan, field for field the engine's record.
struct ScanTotals {
    std::uint64_t folders = 0;
    std::uint64_t files = 0;
    std::uint64_t updated = 0;
    std::uint64_t removed = 0;
    std::uint64_t quick_thumbs = 0;
    std::uint64_t sidecars = 0;
    std::uint64_t walk_ms = 0;
    std::uint64_t total_ms = 0;
    std::string enumeration_source;  // "ntfs_candidates", "walk" or "walk_fallback"
    std::optional<std::string> fallback_reason;
    StageTimings stages;
};

// The one-line diagnostic form written after "[scan] <root>: ":
// Stats { folders: 1, …, enumeration_source: "walk", fallback_reason: None, stages: StageTimes { … } }
std::string describe_scan_totals(const ScanTotals& totals);

class RootScanner {
public:
    virtual ~RootScanner() = default;
    // Scans `job.root` to the end, calling `on_batch` after each stored batch (one call at a time,
    // on any thread). Fails with the error's message followed by its causes, joined by ": ";
    // a cancelled scan fails with "scan cancelled".
    virtual Result<ScanTotals> scan_root(const RootScanJob& job, const BatchCallback& on_batch) = 0;
};

// A RootScanner made of one function.
class FunctionRootScanner final : public RootScanner {
public:
    using Fn = std::function<Result<ScanTotals>(const RootScanJob&, const BatchCallback&)>;
    explicit FunctionRootScanner(Fn fn) : fn_(std::move(fn)) {}
    Result<ScanTotals> scan_root(const RootScanJob& job, const BatchCallback& on_batch) override {
        return fn_(job, on_batch);
    }

private:
    Fn fn_;
};

}  // namespace kestil::scan
