// The command that prepares automatic tagging and the thread that does it: admission under
// the runtime's rules (nothing to do when ready or already preparing, refused while a
// scan or search runs or once the application shuts down), one preparation thread that
// the shutdown joins, and the status the page polls at its end: "complete", "failed"
// with the user's message, or "cancelled" after a stop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/tags/runtime/auto_tag_runtime.h"
#include "analysis/tags/setup/environment_preparation.h"

namespace kestil::tags {

// Starts a scan of the photos queued during the preparation (and records its thread);
// called under the admission lock right after a successful preparation. Supplied by the
// scan's owner; without one, photos queued meanwhile are dropped.
using QueuedScanStarter = std::function<void(AutoTagRuntime& runtime, std::vector<std::int64_t> ids)>;

// The body of prepare_auto_tag_model. Nothing is done when the model is ready or a
// preparation runs; otherwise the status shows the preparation and its thread starts.
// Fails with a translated text: "autoTags.stateUnavailable", "autoTags.genericFailure"
// (shutting down, or no thread could be started), "autoTags.alreadyRunning".
std::optional<std::string> begin_auto_tag_prepare(const std::shared_ptr<AutoTagRuntime>& runtime,
                                                  PreparationSettings settings, QueuedScanStarter start_scan = {});

// The preparation thread's body.
void auto_tag_prepare_thread(const std::shared_ptr<AutoTagRuntime>& runtime, const PreparationSettings& settings,
                             const QueuedScanStarter& start_scan);

// The status of a successful preparation; returns the queued ids and empties the queue.
std::vector<std::int64_t> complete_auto_tag_prepare(AutoTagStatus& status, std::vector<std::int64_t>& queue);

}  // namespace kestil::tags
