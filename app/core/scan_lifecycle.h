// The scanning side of the set-up and the shutdown: what the set-up hands the scanning
// services (the scanner channel's receiver, the shared records the scanner reads and
// writes), and what it gets back (the scanner thread for the scanner slot, and the
// watcher with its debouncer, which the shutdown stops once the scanner has been joined).
// The messages are the scanner's own (indexer/scan/scanner_message.h) and the one-time
// scan journal is the scan requests' own (indexer/scan/scan_requests.h).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "app/core/app_handle.h"
#include "app/core/fast_index_state.h"
#include "app/core/worker_pause.h"
#include "common/poison_mutex.h"
#include "common/service_thread.h"
#include "indexer/scan/scan_entry.h"
#include "library/db.h"
#include "platform/watch/folder_watcher.h"

namespace kestil::app {

class ThumbnailService;
class FaceRuntime;
struct OptionsState;

// The sending end of the scanner channel behind its lock; an empty sender (valid() false)
// once dropped.
using ScannerSenderSlot = PoisonMutex<scan::ScannerSender>;

// What the scanner thread is handed; each is its own reference to a shared record.
struct ScannerInputs {
    AppHandle app;
    DataPaths paths;
    scan::ScannerReceiver receiver;  // the channel's one receiving end
    scan::ScannerSender sender;      // for the debouncer's ChangedPaths
    std::shared_ptr<ThumbnailService> thumbnails;
    std::shared_ptr<FaceRuntime> faces;
    std::shared_ptr<FastIndexState> fast_index;
    std::shared_ptr<OptionsState> options;  // enabled extensions and duplicate detection
    // The import pause gate (its `stopped` is every scan's cancel flag), scan_running and the
    // publication the scanner makes after each batch and each scan.
    PauseRecords pause;
    std::shared_ptr<scan::ScanRequestState> scan_requests;
    bool stage_timing = false;                       // ORMELA_PERF_STAGE_TIMING was present
    std::function<void(const std::string&)> line;    // one standard-error line
    watch::InotifyCalls inotify = watch::system_inotify_calls();
};

// The folder watcher and the changed-path debouncer while they run.
class ScanWatching {
public:
    virtual ~ScanWatching() = default;
    // Ends the debouncer and closes the watcher. Only after the scanner thread has ended:
    // the scanner keeps the watch list.
    virtual void stop() = 0;
};

struct StartedScanning {
    std::shared_ptr<ScanWatching> watching;
    ServiceThread scanner;
};

// Creates the watcher, starts the debouncer and then the scanner thread. A watcher that
// cannot be created does not stop the start: it is reported (a "[watch] " line and a
// "scan-failure" of kind "watch") and the scanner runs without it.
using ScanningStarter = std::function<StartedScanning(ScannerInputs)>;

}  // namespace kestil::app
