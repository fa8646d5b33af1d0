// The events the scanner thread sends to the page, as one interface: the application sends them
// through its event hub, tests record them. Payload records and their JSON forms live here so the
// member order is fixed in one place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestil::scan {

// "scan-progress" {root, done, total, finished, error}
struct ScanProgressEvent {
    std::string root;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool finished = false;
    std::optional<std::string> error;
    bool operator==(const ScanProgressEvent&) const = default;
};

// "scan-file-added" {root, folder_name, filename, media_id, added_count, finished, failed, error}
struct ScanFileAddedEvent {
    std::string root;
    std::string folder_name;
    std::string filename;
    std::int64_t media_id = 0;
    std::uint64_t added_count = 0;
    bool finished = false;
    bool failed = false;
    std::optional<std::string> error;
    bool operator==(const ScanFileAddedEvent&) const = default;
};

enum class ScanFailureKind : unsigned char { Scan, Watch };

// The payload of "fast-index-changed".
struct FastIndexSnapshot {
    bool available = false;
    bool enabled = false;
    bool enabling = false;
    std::optional<std::string> message;
};

class ScanEvents {
public:
    virtual ~ScanEvents() = default;
    virtual void scan_progress(const ScanProgressEvent& event) = 0;
    virtual void scan_file_added(const ScanFileAddedEvent& event) = 0;
    // "scan-failure" {root, kind, message}
    virtual void scan_failure(const std::string& root, ScanFailureKind kind, const std::string& message) = 0;
    virtual void library_changed() = 0;
    virtual void thumbnail_cache_cleared() = 0;
    // "thumbnail-folder-cache-cleared" {folder_id, ids}
    virtual void thumbnail_folder_cache_cleared(std::int64_t folder_id, const std::vector<std::int64_t>& ids) = 0;
    virtual void fast_index_changed(const FastIndexSnapshot& status) = 0;
    // A changed directory was rescanned without error: what failed within it before (its disk
    // away, say) no longer holds; what still fails is reported again right after. No event.
    virtual void rescan_succeeded(const std::string& directory) { (void)directory; }
};

std::string scan_progress_json(const ScanProgressEvent& event);
std::string scan_file_added_json(const ScanFileAddedEvent& event);
std::string thumbnail_folder_cache_cleared_json(std::int64_t folder_id, const std::vector<std::int64_t>& ids);

}  // namespace kestil::scan
