// Worker pause: the gate, the phases, the publication and the pause commands.
#include "app/core/worker_pause.h"

#include "app/events/emit.h"
#include "common/i18n.h"

namespace kestil::app {

WorkerPauseStatus current_pause_phases(const PauseRecords& records) {
    WorkerPauseStatus status;
    const ImportPauseGate& gate = *records.gate;
    // A stop outranks a pause request: once the gate is stopped, the import no longer counts as
    // paused or pausing.
    if (gate.requested.load() && !gate.stopped.load()) {
        // With no scan running there is nothing to wait for, so a request reads as Paused at once.
        // With a scan running it reads as Pausing until the gate reports a waiting scan.
        status.import = (!records.scan_running->load() || gate.waiting.load()) ? WorkerPhase::Paused
                                                                               : WorkerPhase::Pausing;
    }
    if (records.thumbnails) {
        auto view = records.thumbnails->pause_view();
        // With the pause set and two jobs in flight the phase is Pausing; it becomes Paused when
        // the count reaches 0.
        if (view.paused) status.thumbnails = view.in_flight == 0 ? WorkerPhase::Paused : WorkerPhase::Pausing;
    }
    return status;
}

namespace {

// The caller holds the pause lock, so revisions and events leave in one order.
WorkerPauseStatus publish_locked(const PauseRecords& records, EventHub& events) {
    WorkerPauseStatus status = current_pause_phases(records);
    // fetch_add returns the old value, so a counter at 0 publishes revision 1, and 0 is left for
    // the unpublished answer.
    status.revision = records.revision->fetch_add(1) + 1;
    (void)emit_worker_pause_status(events, status);
    return status;
}

}  // namespace

void bump_worker_pause_revision(const PauseRecords& records, EventHub& events) {
    auto guard = records.status_lock->lock();
    if (guard.poisoned()) return;
    publish_locked(records, events);
}

WorkerPauseStatus worker_pause_status(const PauseRecords& records, EventHub& events) {
    auto guard = records.status_lock->lock();
    if (guard.poisoned()) return {};
    // Even a plain query takes a new revision and emits an event.
    return publish_locked(records, events);
}

namespace {

template <class Change>
Result<WorkerPauseStatus> change_and_publish(const PauseRecords& records, EventHub& events, Change&& change) {
    auto guard = records.status_lock->lock();
    if (guard.poisoned()) {
        guard.release();
        return err(kPoisonedLockText);
    }
    // Read under the pause lock before the change, so a refused command alters no flag and uses up
    // no revision. stop_import_gate takes the same lock, so a change and the stop never
    // interleave.
    if (!records.accepting_work->load()) return err(i18n::tr("app.shutdown_in_progress"));
    change();
    // The phases are computed after the change, so the reply and the event already reflect it.
    return publish_locked(records, events);
}

}  // namespace

Result<WorkerPauseStatus> set_import_paused(const PauseRecords& records, EventHub& events, bool paused) {
    return change_and_publish(records, events, [&] { records.gate->set_import_paused(paused); });
}

Result<WorkerPauseStatus> set_thumbnail_paused(const PauseRecords& records, EventHub& events, bool paused) {
    return change_and_publish(records, events, [&] {
        // Without a thumbnail service nothing changes, yet the command still publishes and
        // succeeds.
        if (records.thumbnails) records.thumbnails->set_paused(paused);
    });
}

void stop_import_gate(PoisonLock& status_lock, ImportPauseGate& gate) {
    auto pause = status_lock.lock();  // a poisoned lock is used as it is
    gate.request_stop();
}

std::string worker_pause_json(const WorkerPauseStatus& status) { return to_json(status, write_worker_pause_status); }

}  // namespace kestil::app
