// The background services that keep the library in step with the disk while the program runs:
// the folder watcher, the changed-path debouncer and the scanner thread. The set-up hook starts
// them once; the shutdown stops the scanner (Stop, then join) and then the watching.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/events/app_event_hub.h"
#include "common/poison_mutex.h"
#include "common/result.h"
#include "common/service_thread.h"
#include "indexer/scan/scan_entry.h"
#include "library/db.h"
#include "platform/watch/folder_watcher.h"

namespace kestil::app {

// What the services share with the application. Pointers refer to objects that live as long as
// `keep_alive` (or, without it, until after stop_scanner() and stop_watching() have returned).
struct ScanServicesSetup {
    DataPaths paths;
    scan::ScannerReceiver receiver;  // the scanner channel's one receiving end
    scan::ScannerSender sender;      // a sending end, for the debouncer and for Stop
    std::shared_ptr<scan::RootScanner> root_scanner;
    std::shared_ptr<scan::ScanEvents> events;  // usually HubScanEvents
    const std::atomic<bool>* stop = nullptr;   // the worker pause gate's stop flag
    std::atomic<bool>* scan_active = nullptr;
    std::function<void()> bump_pause_revision;
    PoisonMutex<std::vector<std::string>>* enabled_extensions = nullptr;
    const std::atomic<bool>* detect_duplicates = nullptr;
    scan::ScanRequestState* scan_requests = nullptr;
    scan::FastIndexAccess* fast_index = nullptr;  // null: a NoFastIndex owned by the services
    scan::ThumbnailHooks thumbnails;
    scan::FaceRunHooks faces;
    watch::InotifyCalls inotify = watch::system_inotify_calls();
    scan::DebounceTiming debounce;
    std::function<void(const std::string&)> diagnostic;  // empty: the standard error stream
    bool stage_timing = false;  // ORMELA_PERF_STAGE_TIMING was present
    // Owns what the pointers above refer to; the scanner thread holds it for as long as it
    // runs, so a thread handed out by release_scanner_thread() never outlives them.
    std::shared_ptr<const void> keep_alive;
};

class ScanServices {
public:
    // Creates the watcher, starts the debouncer and then the scanner thread. A watcher that
    // cannot be created does not stop the start: it is reported ("[watch] " line and a
    // "scan-failure" of kind "watch"), and every later refresh of the watch list says so again.
    static std::unique_ptr<ScanServices> start(ScanServicesSetup setup);

    ScanServices(const ScanServices&) = delete;
    ScanServices& operator=(const ScanServices&) = delete;
    // Stops whatever is still running, scanner first.
    ~ScanServices();

    // Sends Stop and waits for the scanner thread. With the stop flag set, a running scan ends
    // as cancelled at its next check. Fails when the thread ended abnormally. Idempotent.
    // After release_scanner_thread() it only sends Stop.
    Status stop_scanner();
    // Hands the scanner thread's handle to the caller, who joins it (the application keeps it
    // in its scanner slot for the shutdown). The thread owns what it uses, the watcher included.
    ServiceThread release_scanner_thread();
    // Ends the debouncer (pending changes are dropped) and closes the watcher. Call after
    // stop_scanner(): the scanner uses the watcher. Idempotent.
    void stop_watching();

    bool watcher_running() const { return watcher_ != nullptr; }

private:
    ScanServices() = default;

    std::function<void(const std::string&)> diagnostic_;
    std::shared_ptr<scan::NoFastIndex> own_fast_index_;
    std::shared_ptr<scan::RootScanner> root_scanner_;
    std::shared_ptr<scan::ScanEvents> events_;
    std::shared_ptr<watch::FolderWatcher> watcher_;
    std::unique_ptr<watch::WatchReceiver> watch_events_;
    std::atomic<bool> debouncer_stop_{false};
    ServiceThread debouncer_;
    scan::ScannerSender stop_sender_;
    ServiceThread scanner_;
    bool scanner_stopped_ = false;
};

// The text of a watcher error as the page sees it in "scan-failure".
std::string watch_failure_message(const std::string& error);

}  // namespace kestil::app
