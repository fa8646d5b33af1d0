// The cancel-or-pause check, the pause gate's writers and the statistics' diagnostic form.
#include "indexer/scan/scan_control.h"

#include <chrono>
#include <sstream>

#include "common/json_writer.h"

namespace kestil::indexer {

// Parks scans at their checkpoints while the import is paused and turns a cancel or a stop into
// the same cancelled error. Writers change the gate's flags under its lock and notify after
// releasing it; check_scan_cancel_or_pause waits under that lock. The statistics formatter is
// independent of the gate.
void WorkerPauseGate::set_import_paused(bool paused) {
    {
        auto guard = lock.lock();  // its poison mark is not consulted
        if (paused) {
            if (!stopped.load()) requested.store(true);
        } else {
            requested.store(false);
        }
    }
    if (!paused) wake.notify_all();
}

// Both flags change under one lock, so a pause request arriving later finds stopped set and cannot
// park a scan again.
void WorkerPauseGate::request_stop() {
    {
        auto guard = lock.lock();
        stopped.store(true);
        requested.store(false);
    }
    wake.notify_all();
}

ScanStatus check_scan_cancel(const ScanControl& control) {
    if (control.cancelled()) return err(ScanError::cancelled());
    return {};
}

// Tests the cancel flag first, so a cancelled scan never touches the gate, then parks as long as a
// pause is requested.
ScanStatus check_scan_cancel_or_pause(const ScanControl& control) {
    if (control.cancelled()) return err(ScanError::cancelled());
    if (control.pause_gate) {
        WorkerPauseGate& gate = *control.pause_gate;
        auto guard = gate.lock.lock();
        while (gate.requested.load() && !gate.stopped.load()) {
            // The cancel flag need not be the gate's: notice it while parked too.
            if (control.cancelled()) break;
            if (!control.quiet_wait) gate.waiting.store(true);
            // Waiting gives up the lock, which lets the writers in. The timeout is needed because
            // whoever sets cancel_flag need not notify wake.
            gate.wake.wait_for(guard.native(), std::chrono::milliseconds(100));
        }
        // Runs even if no pause occurred; a quiet copy skips it so that it cannot clear the mark
        // of a scan still parked.
        if (!control.quiet_wait) gate.waiting.store(false);
        const bool stopped = gate.stopped.load();
        guard.release();
        if (stopped) return err(ScanError::cancelled());
    }
    // Catches a cancel flag that ended the loop above or was set during the wait.
    return check_scan_cancel(control);
}

namespace {

// Streams have no standard output for 128-bit integers. Digits come lowest first and go in at the
// front: 120 builds "0", "20", "120". Zero needs its own case, as the loop would leave the text
// empty.
std::string u128_text(unsigned __int128 v) {
    if (v == 0) return "0";
    std::string s;
    while (v > 0) {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    }
    return s;
}

std::string quoted(const std::string& text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

}  // namespace

// failures and folder_failures are not part of this text. An absent reason prints as None, a
// present one as Some("...").
std::string stats_diagnostic(const Stats& s) {
    std::ostringstream o;
    const StageTimes& t = s.stages;
    o << "Stats { folders: " << s.folders << ", files: " << s.files << ", updated: " << s.updated
      << ", removed: " << s.removed << ", quick_thumbs: " << s.quick_thumbs << ", sidecars: " << s.sidecars
      << ", walk_ms: " << u128_text(s.walk_ms) << ", total_ms: " << u128_text(s.total_ms)
      << ", enumeration_source: " << quoted(s.enumeration_source) << ", fallback_reason: "
      << (s.fallback_reason ? "Some(" + quoted(*s.fallback_reason) + ")" : std::string("None"))
      << ", stages: StageTimes { enumerate_wall_ns: " << t.enumerate_wall_ns
      << ", file_metadata_task_ns: " << t.file_metadata_task_ns
      << ", directory_sort_wall_ns: " << t.directory_sort_wall_ns << ", reconcile_wall_ns: " << t.reconcile_wall_ns
      << ", open_read_task_ns: " << t.open_read_task_ns
      << ", photo_metadata_parse_task_ns: " << t.photo_metadata_parse_task_ns
      << ", video_metadata_read_parse_task_ns: " << t.video_metadata_read_parse_task_ns
      << ", embedded_thumb_task_ns: " << t.embedded_thumb_task_ns << ", read_compute_wall_ns: " << t.read_compute_wall_ns
      << ", db_batch_write_wall_ns: " << t.db_batch_write_wall_ns << ", sidecar_wall_ns: " << t.sidecar_wall_ns
      << ", sort_cleanup_wall_ns: " << t.sort_cleanup_wall_ns << ", metadata_bytes_read: " << t.metadata_bytes_read
      << ", prefetch_limit_files: " << t.prefetch_limit_files << ", prefetch_limit_bytes: " << t.prefetch_limit_bytes
      << " } }";
    return o.str();
}

}  // namespace kestil::indexer
