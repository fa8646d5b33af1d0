// One function per structured event, and the bare change signal. Every caller
// discards the result: an event that cannot be sent is lost without a trace.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/events/app_event_hub.h"
#include "app/events/payloads.h"
#include "app/update/update_status.h"

namespace kestil::app {

inline constexpr std::string_view kLibraryChanged = "library-changed";
inline constexpr std::string_view kPeopleChanged = "people-changed";
inline constexpr std::string_view kThumbnailCacheCleared = "thumbnail-cache-cleared";

// A failure that no page hears (the start-up scans end before the page listens) waits for the
// first page that listens; forget_scan_failures_within takes back those a clean scan answered.
Status emit_scan_failure(EventHub& hub, const ScanFailure& failure);
// The waiting failures of `root` and of the folders inside it.
void forget_scan_failures_within(EventHub& hub, std::string_view root);
Status emit_update_status(EventHub& hub, const update::UpdateStatus& status);
// "update-shutdown-ready" (payload null): every service has stopped for the update's installation.
Status emit_update_shutdown_ready(EventHub& hub);
Status emit_shutdown_progress(EventHub& hub, const ShutdownStatus& status);
Status emit_worker_pause_status(EventHub& hub, const WorkerPauseStatus& status);
Status emit_fast_index_changed(EventHub& hub, const FastIndexStatus& status);
// "export-progress" {"done","total","failed"}, in that order.
Status emit_export_progress(EventHub& hub, std::uint64_t done, std::uint64_t total, std::uint64_t failed);
// A caller-named change signal whose payload is the JSON literal true.
Status emit_flag_event(EventHub& hub, std::string_view name);

}  // namespace kestil::app
