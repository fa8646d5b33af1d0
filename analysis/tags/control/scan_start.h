// Starting and stopping auto-tag scans: the command bodies of start_auto_tag_scan and
// stop_auto_tag_scan, and the scan thread. A scan asked for while the model is being prepared
// is queued and started by the preparation when it succeeds; a scan while another scan or a
// search runs is refused.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/tags/runtime/auto_tag_runtime.h"
#include "analysis/tags/runtime/scan_session.h"
#include "analysis/tags/setup/model_preparation.h"

namespace kestil::tags {

// Appends every id of `ids` that `queue` does not hold yet, in the order of `ids`.
void merge_queued_ids(std::vector<std::int64_t>& queue, const std::vector<std::int64_t>& ids);

// The body of start_auto_tag_scan. Fails with a translated text: "autoTags.selectPhotos" (no
// id), "autoTags.stateUnavailable", "autoTags.genericFailure" (shutting down, or no thread),
// "autoTags.alreadyRunning", "autoTags.modelRequired".
std::optional<std::string> queue_auto_tag_scan(const std::shared_ptr<AutoTagRuntime>& runtime,
                                               const std::vector<std::int64_t>& ids, const ScanSettings& settings);

// The body of stop_auto_tag_scan: the stop flag, then the running child ended and waited for.
// Whatever runs notices and records its own end.
void request_auto_tag_stop(AutoTagRuntimeState& state);

// Starts a scan thread for `ids` and records it; `running` is already set. When no thread can
// be started the status is taken back (not running, "autoTags.genericFailure") and false is
// returned. Callers hold worker_state_lock.
bool start_auto_tag_scan_thread(AutoTagRuntime& runtime, std::vector<std::int64_t> ids, const ScanSettings& settings);

// What a successful preparation does with the photos queued meanwhile.
QueuedScanStarter queued_scan_starter(ScanSettings settings);

}  // namespace kestil::tags
