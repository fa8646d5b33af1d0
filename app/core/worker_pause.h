// Pausing and resuming the import and the thumbnail generation. Each phase is derived
// on demand from flags that the requester and the workers set; every publication
// carries a revision greater than all earlier ones, so the page keeps the newest.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "app/core/thumbnail_lifecycle.h"
#include "app/events/app_event_hub.h"
#include "app/events/payloads.h"
#include "common/poison_mutex.h"
#include "common/result.h"
#include "indexer/scan/scan_entry.h"

namespace kestil::app {

// Where the scan pipeline parks while the import is paused: the scan engine's own gate, so a
// pause asked for here holds the running scan at its next check (check_scan_cancel_or_pause).
using ImportPauseGate = indexer::WorkerPauseGate;

// The shared pieces every publisher works on.
struct PauseRecords {
    std::shared_ptr<PoisonLock> status_lock;
    std::shared_ptr<std::atomic<std::uint64_t>> revision;
    std::shared_ptr<ImportPauseGate> gate;
    std::shared_ptr<std::atomic<bool>> scan_running;
    std::shared_ptr<std::atomic<bool>> accepting_work;
    std::shared_ptr<ThumbnailService> thumbnails;
};

// The phases as they stand, without a revision and without publishing.
WorkerPauseStatus current_pause_phases(const PauseRecords& records);

// The scanner's publication after each stored batch and at the end of each scan. A
// poisoned pause lock publishes nothing.
void bump_worker_pause_revision(const PauseRecords& records, EventHub& events);

// The three commands. worker_pause_status never fails: with the pause lock poisoned it
// answers revision 0, both running, and publishes nothing. The setters fail with the
// poisoned-lock text or, once the shutdown has begun, app.shutdown_in_progress.
WorkerPauseStatus worker_pause_status(const PauseRecords& records, EventHub& events);
Result<WorkerPauseStatus> set_import_paused(const PauseRecords& records, EventHub& events, bool paused);
Result<WorkerPauseStatus> set_thumbnail_paused(const PauseRecords& records, EventHub& events, bool paused);

// The shutdown's stop of the import: under the pause lock, then the gate's lock, sets
// `stopped`, clears `requested` and wakes every parked scan. Poisoned locks are used as
// they are. Publishes nothing.
void stop_import_gate(PoisonLock& status_lock, ImportPauseGate& gate);

std::string worker_pause_json(const WorkerPauseStatus& status);

}  // namespace kestil::app
