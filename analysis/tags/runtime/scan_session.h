// One auto-tag scan from its start to its final status message. The session selects the
// photos that still need work (photos with a current scan of the pinned model are skipped, so
// a scan stopped half-way resumes where it stopped), starts one worker, checks its ready line,
// obtains the label embeddings, walks the photos in batches (holding back while the user works
// in the library view), flushes the sidecars and asks the worker to shut down. The runner ends
// any worker left behind and writes the summary into the status.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/tags/runtime/auto_tag_runtime_state.h"
#include "analysis/tags/runtime/tag_target.h"
#include "analysis/tags/runtime/worker_session.h"
#include "common/result.h"
#include "library/db.h"

namespace kestil::tags {

inline constexpr std::size_t kSidecarFlushPending = 16;
inline constexpr const char* kTransportVariable = "ORMELA_PERF_AUTO_TAG_IMAGE_TRANSPORT";

// What a scan or a search takes from the process.
struct ScanSettings {
    std::string python;                          // the environment's interpreter
    std::optional<std::string> device_variable;  // ORMELA_AUTO_TAG_DEVICE (none when unset or not UTF-8)
    bool bytes_transport = true;                 // false: one temporary file per photo
    std::chrono::milliseconds reply_limit = kWorkerReplyLimit;  // per request, its reply included
};

// The interpreter of the layout, ORMELA_AUTO_TAG_DEVICE and the transport switch.
ScanSettings scan_settings_from_environment(const AutoTagLayout& layout);

// The ids with every repeat dropped, first occurrences in their order.
std::vector<std::int64_t> without_repeated_ids(const std::vector<std::int64_t>& ids);

// True unless ORMELA_PERF_AUTO_TAG_IMAGE_TRANSPORT holds exactly "file".
bool image_bytes_transport_enabled();

// The photos among `ids` (repeats dropped) that a scan may analyse, in the scan's order:
// chunk by chunk of 400 ids, within a chunk by folder, capture time and id.
// Fails with "tag_targets_read_failed: " + the error.
Result<std::vector<TagTarget>> read_tag_targets(db::Connection& conn, const std::vector<std::int64_t>& ids);

// The photos of `targets` that still need an analysis, and how many were left out as known
// non-image files (an unchanged file whose stored failure says it is an HTML page).
struct ScanSelection {
    std::vector<TagTarget> kept;
    std::uint32_t not_image = 0;
};
ScanSelection filter_done_photos(db::Connection& conn, const std::vector<TagTarget>& targets);

// The session; a failure text ends it (the worker may still run: the runner ends it).
Status auto_tag_scan_job(AutoTagRuntimeState& state, const std::vector<std::int64_t>& ids,
                         const ScanSettings& settings);

// The session, then the worker ended, then `running`, `queued` and `current_file` cleared and
// the summary message written.
void run_auto_tag_scan(AutoTagRuntimeState& state, const std::vector<std::int64_t>& ids, const ScanSettings& settings);

// The summary message of a scan that ended with `result` (`failed` first raised to 1 for a
// failure), with the sidecar warning and the not-image note added on their own lines.
std::string scan_summary_message(AutoTagStatus& status, std::uint64_t sidecar_failures, bool stopped,
                                 const Status& result);

}  // namespace kestil::tags
