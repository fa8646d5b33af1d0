// The event emitters.
#include "app/events/emit.h"

#include "common/path_key.h"

namespace kestil::app {

// The failing root doubles as the key, which is what forget_scan_failures_within later compares.
Status emit_scan_failure(EventHub& hub, const ScanFailure& failure) {
    return hub.send_held("scan-failure", to_json(failure, write_scan_failure), failure.root);
}

void forget_scan_failures_within(EventHub& hub, std::string_view root) {
    // The key comes first: the test is whether the failed root lies within `root`, not the
    // reverse. A clean scan of a subfolder therefore leaves its parent's failure waiting.
    hub.forget_held([root](std::string_view key) { return path_is_within(key, root); });
}

Status emit_update_status(EventHub& hub, const update::UpdateStatus& status) {
    return hub.send("update-status", update::write_update_status(status));
}

// The payload must be JSON text, so an event without data sends the literal null.
Status emit_update_shutdown_ready(EventHub& hub) { return hub.send("update-shutdown-ready", "null"); }

Status emit_shutdown_progress(EventHub& hub, const ShutdownStatus& status) {
    return hub.send("shutdown-progress", to_json(status, write_shutdown_status));
}

Status emit_worker_pause_status(EventHub& hub, const WorkerPauseStatus& status) {
    return hub.send("worker-pause-status", to_json(status, write_worker_pause_status));
}

Status emit_fast_index_changed(EventHub& hub, const FastIndexStatus& status) {
    return hub.send("fast-index-changed", to_json(status, write_fast_index_status));
}

// Builds its object in place from the three counts: 3, 10 and 1 give
// {"done":3,"total":10,"failed":1}.
Status emit_export_progress(EventHub& hub, std::uint64_t done, std::uint64_t total, std::uint64_t failed) {
    JsonWriter w;
    w.begin_object();
    w.field("done", done);
    w.field("total", total);
    w.field("failed", failed);
    w.end_object();
    return hub.send("export-progress", w.take());
}

// The name is checked only inside send, so an illegal one comes back as an error and no event goes
// out.
Status emit_flag_event(EventHub& hub, std::string_view name) { return hub.send(name, "true"); }

}  // namespace kestil::app
