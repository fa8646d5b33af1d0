// Switching the fast index on and off, and what the page is told about it.
//
// Enabling starts a helper session (FastIndexState::start_session) and registers it; disabling
// ends the enabled period first (so warm-ups give up), waits for the warm-ups, then ends the
// helper. The operation guard lets the shutdown wait for a request in progress. Lock order: the
// lifecycle lock before the operation count; the disable never holds two locks at once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/events/payloads.h"
#include "app/core/fast_index_state.h"
#include "common/result.h"
#include "indexer/roots/roots_entry.h"

namespace kestil::app {

// What queuing scans needs: the stored roots, and the scan-request queue.
struct FastIndexScanQueue {
    std::function<Result<std::vector<roots::RootSetting>>()> load_roots;
    std::function<Status(const std::string& path, roots::RootPolicy policy)> enqueue;
};

// Counts one set_fast_index_enabled request while it lives.
class FastIndexOperation {
public:
    explicit FastIndexOperation(std::shared_ptr<FastIndexState> state) : state_(std::move(state)) {}
    FastIndexOperation(FastIndexOperation&&) noexcept = default;
    FastIndexOperation& operator=(FastIndexOperation&&) = delete;
    FastIndexOperation(const FastIndexOperation&) = delete;
    ~FastIndexOperation();

private:
    std::shared_ptr<FastIndexState> state_;
};

// Refused with "app.shutdown_in_progress" once the state is shutting down, and with
// kPoisonedLockText when the lifecycle or count lock is poisoned.
Result<FastIndexOperation> begin_fast_index_operation(const std::shared_ptr<FastIndexState>& state);

// The work of set_fast_index_enabled. On: starts and registers a session unless one is already
// current (a failed start becomes the status message, "app.fast_index_start_failed" with the
// start's text), then queues every root that is not excluded with its own policy when
// `queue_scans`. Off: disable_fast_index, then no status message.
Status apply_fast_index_setting(FastIndexState& state, bool enabled, bool queue_scans, const FastIndexScanQueue& queue);

// Clears enabled and moves to a new generation, empties the outcomes, takes the session out of
// its slot, joins the warm-ups in their order, and ends the taken session's helper.
Status disable_fast_index(FastIndexState& state);

// After an enumeration through the helper for `volume` under `generation`: records the volume as
// ready (no error) or failed, and sets the status message to none or to "app.fast_index_fallback"
// with the error. Nothing when the state has left that generation meanwhile.
void set_fast_index_status_message(FastIndexState& state, const std::string& volume, std::uint64_t generation,
                                   const std::optional<std::string>& error);

// available true; the flags as they are; the message (none when its lock is poisoned).
FastIndexStatus fast_index_status_snapshot(FastIndexState& state);

}  // namespace kestil::app
