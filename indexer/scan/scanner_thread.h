// The scanner thread: the single consumer of the scanner channel and the one place where library
// scans run. It handles one message at a time, to the end, in the order sent, so scans never
// overlap and the events of one scan arrive in order. It also keeps the folder watcher's list in
// step with the roots whose policy is "always".
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/poison_mutex.h"
#include "common/result.h"
#include "indexer/roots/root_manifest.h"
#include "indexer/roots/root_paths.h"
#include "indexer/scan/enumeration_choice.h"
#include "indexer/scan/root_scanner.h"
#include "indexer/scan/scan_events.h"
#include "indexer/scan/scan_requests.h"
#include "indexer/scan/scanner_message.h"
#include "library/db.h"
#include "platform/watch/folder_watcher.h"

namespace kestil::scan {

// The thumbnail service as the scanner uses it. Empty members: the service is not there (the
// queueing calls do nothing, the clearing requests are answered with kNoThumbnailService).
inline constexpr const char* kNoThumbnailService = "the thumbnail service is not running";
struct FolderClearResult {
    std::vector<std::int64_t> ids;       // media whose cached thumbnails were cleared
    std::optional<std::string> warning;  // cleared, but could not be queued again
    bool pause_requested = false;
};
struct ThumbnailHooks {
    std::function<Status(const std::vector<std::int64_t>&)> enqueue;
    std::function<Status()> enqueue_all;  // every managed media lacking a current thumbnail
    std::function<Result<std::uint64_t>()> clear_all;
    std::function<Result<FolderClearResult>(std::int64_t folder_id)> clear_folder;
};

// The face run flags the scanner reads and sets after its work, and the run starter. Null flags:
// faces are not there.
struct FaceRunHooks {
    const std::atomic<bool>* detection_enabled = nullptr;
    const std::atomic<bool>* stopped_by_user = nullptr;
    std::atomic<bool>* rescan_requested = nullptr;
    std::function<void()> start_run;  // errors are the face subsystem's to report
};

using RootsLoader = std::function<Result<std::vector<roots::RootSetting>>(const DataPaths&)>;

// Everything the thread shares with the rest of the application. Pointers refer to objects that
// outlive the thread (the application joins it before they go).
struct ScannerContext {
    DataPaths paths;
    RootScanner* scanner = nullptr;
    ScanEvents* events = nullptr;
    // The folder watcher; null when it could not be created (`watcher_error` says why), in which
    // case every refresh of the watch list that has something to watch fails with that text.
    watch::WatchTargets* watcher = nullptr;
    std::string watcher_error;
    // The shutdown stop flag (the worker pause gate's stop): cancels the running scan and ends
    // the thread at the next message.
    const std::atomic<bool>* stop = nullptr;
    // True while a ScanRoot or ChangedPaths message is handled.
    std::atomic<bool>* scan_active = nullptr;
    std::function<void()> bump_pause_revision;
    PoisonMutex<std::vector<std::string>>* enabled_extensions = nullptr;
    const std::atomic<bool>* detect_duplicates = nullptr;
    ScanRequestState* scan_requests = nullptr;
    FastIndexAccess* fast_index = nullptr;
    ThumbnailHooks thumbnails;
    FaceRunHooks faces;
    RootsLoader load_roots;  // empty: roots::load_roots
    // One diagnostic line (without its newline); empty: the standard error stream.
    std::function<void(const std::string&)> diagnostic;
    // ORMELA_PERF_STAGE_TIMING was present at start.
    bool stage_timing = false;
    std::function<std::chrono::steady_clock::time_point()> clock;  // empty: steady_clock
};

// The thread body: runs until Stop, a closed channel, or a message that arrives after the stop
// flag was set (that message is dropped, closing any reply channel in it).
void scanner_thread_main(ScannerReceiver receiver, ScannerContext context);

// A watched folder the watch list could not bring in step, and why; an empty folder stands for
// the whole list (no watcher is running).
struct WatchFailure {
    std::string folder;
    std::string error;
};

// Brings the watched set to `targets` (collapsed to the topmost directories): stops watching what
// is no longer listed, then watches what is new, in path order. A folder that fails stays as it
// was and is named in the reply, while the others are brought in step all the same (one root
// that cannot be watched never leaves the rest unwatched); `watched` says what was done, so the
// next update tries the failed ones again.
std::vector<WatchFailure> update_watch_targets(watch::WatchTargets* watcher, const std::string& watcher_error,
                                               roots::PathSet& watched, const std::vector<std::string>& targets);

}  // namespace kestil::scan
