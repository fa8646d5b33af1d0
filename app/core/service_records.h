// The background services' shared records: channels, thread slots, stop flags,
// counters and the runtime records of faces, auto-tags and the fast index. Each member
// is its own shared object, so a thread (the scanner, the shutdown) copies the ones it
// uses and never borrows the application state. The set-up fills every member; a
// default-built record has no services (null runtimes, empty slots).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "app/core/auto_tag_lifecycle.h"
#include "app/core/face_lifecycle.h"
#include "app/core/fast_index_state.h"
#include "app/core/media_write_gate.h"
#include "app/core/scan_lifecycle.h"
#include "app/core/shutdown_state.h"
#include "app/core/thumbnail_lifecycle.h"
#include "app/core/work_admission.h"
#include "app/core/worker_pause.h"
#include "common/poison_mutex.h"
#include "common/service_thread.h"
#include "indexer/duplicates/duplicates_entry.h"
#include "indexer/thumbs/thumbs_entry.h"

namespace kestil::app {

struct OptionsState;

// A thread handle that the shutdown takes out and joins; empty when not started.
using ThreadSlot = PoisonMutex<ServiceThread>;

template <class T, class... A>
std::shared_ptr<T> shared(A&&... a) {
    return std::make_shared<T>(std::forward<A>(a)...);
}

struct ServiceRecords {
    // The governor's last limit and the page's interactive state, under the one lock that
    // the governor and set_interactive_throttle apply the worker limit under.
    std::shared_ptr<thumbs::WorkerThrottle> worker_throttle = shared<thumbs::WorkerThrottle>(1u, false);
    std::shared_ptr<std::atomic<std::uint64_t>> interactive_throttle_generation =
        shared<std::atomic<std::uint64_t>>(0u);
    std::shared_ptr<std::atomic<bool>> governor_stop = shared<std::atomic<bool>>(false);
    std::shared_ptr<ThreadSlot> governor_thread = shared<ThreadSlot>();
    // Cleared once when the shutdown begins; commands that would start work check it. The
    // scan requests check it and send under their own lock, which the shutdown takes to
    // clear it, so no scan request follows the scanner's Stop.
    std::shared_ptr<std::atomic<bool>> accepting_work = shared<std::atomic<bool>>(true);
    std::shared_ptr<ImportPauseGate> import_pause_gate = shared<ImportPauseGate>();
    std::shared_ptr<std::atomic<bool>> scan_running = shared<std::atomic<bool>>(false);
    std::shared_ptr<ThreadSlot> scanner_thread = shared<ThreadSlot>();
    // The shutdown sends Stop through it and then drops the sender.
    std::shared_ptr<ScannerSenderSlot> scanner_sender_shared = shared<ScannerSenderSlot>();
    // The folder watcher and the changed-path debouncer; the shutdown stops them once the
    // scanner has been joined. Null when not started.
    std::shared_ptr<ScanWatching> scan_watching;
    std::shared_ptr<std::atomic<std::uint64_t>> pause_revision = shared<std::atomic<std::uint64_t>>(0u);
    std::shared_ptr<PoisonLock> pause_status_lock = shared<PoisonLock>();
    // The newest prioritize request; older ones still waiting for the queue lock do nothing.
    std::shared_ptr<std::atomic<std::uint64_t>> priority_generation = shared<std::atomic<std::uint64_t>>(0u);
    std::shared_ptr<ShutdownState> shutdown = shared<ShutdownState>();
    // The one-time scan journal and the pending set of one-time scans. Null: the application
    // state makes an empty one over once-scans.json of its data directory.
    std::shared_ptr<scan::ScanRequestState> scan_requests;
    std::shared_ptr<ThumbnailService> thumbnails;
    std::shared_ptr<FaceRuntime> faces;
    std::shared_ptr<AutoTagRuntime> auto_tags;
    std::shared_ptr<FastIndexState> fast_index = shared<FastIndexState>();
    // The duplicate review's groups, phase and busy flag; a running review job holds it too.
    std::shared_ptr<duplicates::DuplicateReviewState> duplicate_review = shared<duplicates::DuplicateReviewState>();
    // The user's last library interaction; the auto-tag runtime reads it.
    std::shared_ptr<InteractionClock> last_interaction = shared<InteractionClock>();
    // Held for the whole run of every photo-changing command; fair, so they run in asking
    // order, and the shutdown's wait comes after every change asked before it.
    std::shared_ptr<MediaWriteGate> media_write_gate = shared<MediaWriteGate>();
    // The duplicate review's actions take no gate; the shutdown closes this and waits for them.
    std::shared_ptr<WorkAdmission> duplicate_actions = shared<WorkAdmission>();
    // Used by the scan requests of add_folder, retry_setup_scans and set_app_options.
    std::shared_ptr<ScannerSenderSlot> scanner_sender = shared<ScannerSenderSlot>();
    // Null: the application state builds it from the start options.
    std::shared_ptr<OptionsState> options_state;
    unsigned thumbnail_worker_count = 1;

    PauseRecords pause_records() const {
        return {pause_status_lock, pause_revision, import_pause_gate, scan_running, accepting_work, thumbnails};
    }
};

}  // namespace kestil::app
