// The records every stage of a scan shares: the control through which a scan is cancelled or held
// while the import is paused, the per-batch report, the statistics with their stage timings, and
// the scan error with the kinds that callers tell apart.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/poison_mutex.h"
#include "common/result.h"
#include "indexer/scan/scan_file_record.h"

namespace kestil::indexer {

// The one pause gate of the import: the user's pause request, whether a scan is parked at it,
// and the shutdown's stop, which is also the cancel flag of the scanner's scans. The flags change
// under `lock` and are read without it (the pause status publication does). A poisoned lock is
// used as it is: the flags stay meaningful whoever left the lock.
struct WorkerPauseGate {
    PoisonLock lock;
    std::condition_variable wake;
    std::atomic<bool> stopped{false};    // set once at shutdown, never cleared
    std::atomic<bool> requested{false};  // the user asked for the import to pause
    std::atomic<bool> waiting{false};    // a scan is parked at the gate

    // Pausing is ignored once stopped; resuming wakes every waiter.
    void set_import_paused(bool paused);
    // The shutdown: sets stopped, clears the request and wakes every waiter.
    void request_stop();
    bool parked() const { return waiting.load(); }
};

struct ScanControl {
    std::shared_ptr<std::atomic<bool>> cancel_flag = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<WorkerPauseGate> pause_gate;  // absent: the scan never pauses
    // Set on the enumerator's copy: its waits do not mark the import as parked (the scan
    // announces itself through `waiting` only from its main line).
    bool quiet_wait = false;

    bool cancelled() const { return cancel_flag && cancel_flag->load(); }
    ScanControl quiet() const {
        ScanControl c = *this;
        c.quiet_wait = true;
        return c;
    }
};

// `disk_away`: the file system that holds the root is gone; the scan read nothing and removed
// nothing, and the message says so in the user's language.
enum class ScanErrorKind : std::uint8_t { cancelled, consumer_stopped, failed, disk_away };

inline constexpr const char* kScanCancelledText = "scan cancelled";
inline constexpr const char* kConsumerStoppedText = "scan batch consumer stopped";

struct ScanError {
    ScanErrorKind kind = ScanErrorKind::failed;
    std::string message;
    std::optional<std::string> cause;

    static ScanError cancelled() { return {ScanErrorKind::cancelled, kScanCancelledText, std::nullopt}; }
    static ScanError consumer_stopped() { return {ScanErrorKind::consumer_stopped, kConsumerStoppedText, std::nullopt}; }
    static ScanError failure(std::string message, std::optional<std::string> cause = std::nullopt) {
        return {ScanErrorKind::failed, std::move(message), std::move(cause)};
    }
    static ScanError disk_away(std::string message) { return {ScanErrorKind::disk_away, std::move(message), std::nullopt}; }
    bool is_cancelled() const { return kind == ScanErrorKind::cancelled; }
    bool is_disk_away() const { return kind == ScanErrorKind::disk_away; }
    // The message followed by its cause, joined by ": ".
    std::string display() const { return cause ? message + ": " + *cause : message; }
};

template <class T>
using ScanResult = Result<T, ScanError>;
using ScanStatus = Result<void, ScanError>;

// Success, or ScanCancelled when the cancel flag is set or the gate stops. Blocks while the
// import is paused, re-checking the request after every wake-up; a cancel flag other than the
// gate's own stop is noticed within 100 ms while parked.
ScanStatus check_scan_cancel_or_pause(const ScanControl& control);
// The cancel flag alone.
ScanStatus check_scan_cancel(const ScanControl& control);

struct ScanBatchReport {
    std::vector<AddedMedia> added;
    std::vector<std::int64_t> ids;
    std::uint64_t done = 0;
    std::uint64_t total = 0;  // 0 in reports made while the enumeration runs
};

using BatchCallback = std::function<void(const ScanBatchReport&)>;

// Nanoseconds since `start`, for the stage timings.
inline std::uint64_t ns_since(std::chrono::steady_clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
}

struct StageTimes {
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

// A folder the scan left out (it could not be read), whose sidecar it could not import or not
// wholly, or that holds names it skipped because they are not UTF-8; the scanner tells the page
// about each one.
struct FolderFailure {
    // unreadable: the folder could not be listed; sidecar: its sidecar was not imported;
    // sidecar_entries: some entries of its sidecar were not taken as they are, the rest imported;
    // non_utf8_names: names it holds were skipped.
    enum class Kind : std::uint8_t { unreadable, sidecar, sidecar_entries, non_utf8_names };
    Kind kind = Kind::unreadable;
    std::string folder;
    std::string error;  // the cause, with its own causes; for names, the first names shown
};

struct Stats {
    std::uint64_t folders = 0;
    std::uint64_t files = 0;
    std::uint64_t updated = 0;
    std::uint64_t removed = 0;
    std::uint64_t quick_thumbs = 0;
    std::uint64_t sidecars = 0;
    unsigned __int128 walk_ms = 0;
    unsigned __int128 total_ms = 0;
    std::string enumeration_source;
    std::optional<std::string> fallback_reason;
    StageTimes stages;
    // Entries the scan had to leave out: names that are not UTF-8, folders that could not be
    // read, folders whose sidecar could not be imported. Each was written as a "[scan] " line.
    std::uint64_t failures = 0;
    // The folders among them, in the order met.
    std::vector<FolderFailure> folder_failures;
};

// The one-line diagnostic form written after "[scan] <root>: " (texts quoted as JSON strings):
// `Stats { folders: 1, ..., enumeration_source: "walk", fallback_reason: None, stages: StageTimes { ... } }`
std::string stats_diagnostic(const Stats& stats);

}  // namespace kestil::indexer
