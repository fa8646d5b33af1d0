// The scanner's events through the event hub.
#include "app/scanning/hub_scan_events.h"

#include "app/events/emit.h"

namespace kestil::app {

// Turns the scanner's callbacks into named hub events, sent as JSON from the scan functions or
// through the application's own emitters. It also keeps the remembered scan failures current: a
// scan that finishes without error and a successful rescan both forget the failures within their
// directory. The hub is held by reference and must outlive this object.
void HubScanEvents::scan_progress(const scan::ScanProgressEvent& event) {
    // A clean scan reports again whatever still fails below its root, right after this event.
    if (event.finished && !event.error) forget_scan_failures_within(hub_, event.root);
    (void)hub_.send("scan-progress", scan::scan_progress_json(event));
}

void HubScanEvents::scan_file_added(const scan::ScanFileAddedEvent& event) {
    (void)hub_.send("scan-file-added", scan::scan_file_added_json(event));
}

void HubScanEvents::scan_failure(const std::string& root, scan::ScanFailureKind kind, const std::string& message) {
    // The scanner and the application have separate kind enums; every kind other than Watch
    // becomes Scan.
    ScanFailure failure{root, kind == scan::ScanFailureKind::Watch ? ScanFailureKind::Watch : ScanFailureKind::Scan,
                        message};
    (void)emit_scan_failure(hub_, failure);
}

void HubScanEvents::library_changed() { (void)emit_flag_event(hub_, kLibraryChanged); }

void HubScanEvents::thumbnail_cache_cleared() { (void)emit_flag_event(hub_, kThumbnailCacheCleared); }

void HubScanEvents::thumbnail_folder_cache_cleared(std::int64_t folder_id, const std::vector<std::int64_t>& ids) {
    (void)hub_.send("thumbnail-folder-cache-cleared", scan::thumbnail_folder_cache_cleared_json(folder_id, ids));
}

void HubScanEvents::rescan_succeeded(const std::string& directory) { forget_scan_failures_within(hub_, directory); }

// The status is filled by position, so the order here must follow the fields of FastIndexStatus;
// swapped flags would still compile.
void HubScanEvents::fast_index_changed(const scan::FastIndexSnapshot& status) {
    (void)emit_fast_index_changed(hub_, FastIndexStatus{status.available, status.enabled, status.enabling, status.message});
}

}  // namespace kestil::app
