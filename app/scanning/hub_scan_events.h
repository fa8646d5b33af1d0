// The scanner's events sent to the page through the application's event hub. Every send result
// is discarded: a lost event changes nothing the scanner does next.
#pragma once

#include "app/events/app_event_hub.h"
#include "indexer/scan/scan_entry.h"

namespace kestil::app {

class HubScanEvents final : public scan::ScanEvents {
public:
    explicit HubScanEvents(EventHub& hub) : hub_(hub) {}

    void scan_progress(const scan::ScanProgressEvent& event) override;
    void scan_file_added(const scan::ScanFileAddedEvent& event) override;
    void scan_failure(const std::string& root, scan::ScanFailureKind kind, const std::string& message) override;
    void library_changed() override;
    void thumbnail_cache_cleared() override;
    void thumbnail_folder_cache_cleared(std::int64_t folder_id, const std::vector<std::int64_t>& ids) override;
    void fast_index_changed(const scan::FastIndexSnapshot& status) override;
    void rescan_succeeded(const std::string& directory) override;

private:
    EventHub& hub_;
};

}  // namespace kestil::app
