// The per-batch progress callbacks of the scanner thread.
#include "indexer/scan/scan_progress.h"

namespace kestil::scan {

namespace {

// Reports each stored batch of a scan: thumbnails are queued first, then progress is sent, then
// the newest added file is forwarded if its interval has passed. The state lent by the caller
// carries the running count, the newest file and the last send time from batch to batch. The event
// sink must be set, while the function hooks may be empty; time comes from the clock hook when
// there is one.
std::chrono::steady_clock::time_point now_of(const ProgressHooks& hooks) {
    return hooks.clock ? hooks.clock() : std::chrono::steady_clock::now();
}

void enqueue_early_thumbnails(const ProgressHooks& hooks, const std::vector<std::int64_t>& ids, const char* what) {
    if (!hooks.enqueue_thumbnails) return;
    Status queued = hooks.enqueue_thumbnails(ids);
    // A failed enqueue is reported as a diagnostic at most; the batch's progress events still go
    // out.
    if (!queued && hooks.diagnostic) hooks.diagnostic(std::string("[thumbs] ") + what + queued.error());
}

void progress(const ProgressHooks& hooks, const std::string& root, std::uint64_t done, std::uint64_t total) {
    hooks.events->scan_progress(ScanProgressEvent{root, done, total, false, std::nullopt});
}

}  // namespace

void emit_scan_file_added(const ProgressHooks& hooks, ScanFileAddedState& state, const std::string& root,
                          bool finished, bool failed, const std::optional<std::string>& error) {
    if (!state.last) return;
    hooks.events->scan_file_added(ScanFileAddedEvent{root, state.last->folder_name, state.last->filename,
                                                     state.last->media_id, state.added_count, finished, failed,
                                                     error});
    state.last_emit = now_of(hooks);
}

void forward_scan_file_added(const ProgressHooks& hooks, ScanFileAddedState& state, const std::string& root,
                             const std::vector<AddedFile>& added) {
    if (added.empty()) return;
    // Counted even when the event is held back. With last_emit at 0 ms, 3 files at 50 ms send
    // nothing; 2 more at 210 ms send one event with a count of 5, naming the last file.
    state.added_count += added.size();
    state.last = added.back();
    if (now_of(hooks) - state.last_emit >= kFileAddedInterval) {
        emit_scan_file_added(hooks, state, root, false, false, std::nullopt);
    }
}

void on_scan_batch(const ProgressHooks& hooks, const std::string& root, ScanFileAddedState& state,
                   const BatchProgress& batch) {
    enqueue_early_thumbnails(hooks, batch.ids, "early scan enqueue failed: ");
    progress(hooks, root, batch.done, batch.total);
    forward_scan_file_added(hooks, state, root, batch.added);
    if (hooks.bump_pause_revision) hooks.bump_pause_revision();
}

void on_rescan_batch(const ProgressHooks& hooks, const std::string& directory, ScanFileAddedState& state,
                     bool& progress_shown, const BatchProgress& batch) {
    enqueue_early_thumbnails(hooks, batch.ids, "early rescan enqueue failed: ");
    if (progress_shown) {
        // Later batches take this branch, as the flag belongs to the caller and outlives the call.
        progress(hooks, directory, batch.done, batch.total);
    } else if (batch.done != 0 || batch.total != 0 || !batch.ids.empty()) {
        // A first batch of 5 out of 20 sends (0, 20) and then (5, 20). A batch with zero counts
        // and no ids stays silent and leaves the flag unset, so the opening pair can still come
        // later.
        progress_shown = true;
        progress(hooks, directory, 0, batch.total);
        progress(hooks, directory, batch.done, batch.total);
    }
    forward_scan_file_added(hooks, state, directory, batch.added);
    if (hooks.bump_pause_revision) hooks.bump_pause_revision();
}

}  // namespace kestil::scan
