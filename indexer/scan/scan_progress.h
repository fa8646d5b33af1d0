// Progress of one running scan for the page: the per-batch callbacks of root scans and directory
// rescans (early thumbnails, "scan-progress" for every batch, "scan-file-added" at most every
// 200 ms, the pause status), and the state that carries the newest added file to the final event.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "indexer/scan/root_scanner.h"
#include "indexer/scan/scan_events.h"

namespace kestil::scan {

inline constexpr std::chrono::milliseconds kFileAddedInterval{200};

// One per scan, owned by the scanner thread and lent to the batch callback.
struct ScanFileAddedState {
    explicit ScanFileAddedState(std::chrono::steady_clock::time_point start) : last_emit(start) {}
    std::optional<AddedFile> last;
    std::uint64_t added_count = 0;
    std::chrono::steady_clock::time_point last_emit;
};

// What the callbacks use besides the events.
struct ProgressHooks {
    ScanEvents* events = nullptr;
    // Queues thumbnails for the stored media; empty: nothing is queued.
    std::function<Status(const std::vector<std::int64_t>&)> enqueue_thumbnails;
    std::function<void()> bump_pause_revision;
    std::function<void(const std::string&)> diagnostic;  // one line for the standard error stream
    std::function<std::chrono::steady_clock::time_point()> clock;
};

// Sends "scan-file-added" with the state's newest file (nothing when no file was added yet) and
// restarts the 200 ms interval.
void emit_scan_file_added(const ProgressHooks& hooks, ScanFileAddedState& state, const std::string& root,
                          bool finished, bool failed, const std::optional<std::string>& error);

// Counts the batch's added files and makes the last one the newest; sends it when 200 ms have
// passed since the last "scan-file-added" (or the scan's start).
void forward_scan_file_added(const ProgressHooks& hooks, ScanFileAddedState& state, const std::string& root,
                             const std::vector<AddedFile>& added);

// After each stored batch of a root scan.
void on_scan_batch(const ProgressHooks& hooks, const std::string& root, ScanFileAddedState& state,
                   const BatchProgress& batch);

// After each stored batch of a directory rescan: no opening event, so the first batch that reports
// anything sends (0, total) and then (done, total).
void on_rescan_batch(const ProgressHooks& hooks, const std::string& directory, ScanFileAddedState& state,
                     bool& progress_shown, const BatchProgress& batch);

}  // namespace kestil::scan
