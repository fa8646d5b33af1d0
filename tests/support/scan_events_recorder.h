// Test helper: a ScanEvents that keeps every event as a short text line, in order, safe to read
// from the test thread while the scanner thread writes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "indexer/scan/scan_events.h"

namespace kestil::testing {

// Turns scanner callbacks into lines of text, each opening with the event's name and, where the
// event carries data, followed by its details. They all pass through add(), which appends under
// the mutex and then wakes wait_for(). Successful rescans go to a second list under the same mutex
// and wake nobody, so they cannot be waited for here.
class ScanEventsRecorder : public scan::ScanEvents {
public:
    void scan_progress(const scan::ScanProgressEvent& e) override {
        add("scan-progress " + scan::scan_progress_json(e));
    }
    void scan_file_added(const scan::ScanFileAddedEvent& e) override {
        add("scan-file-added " + scan::scan_file_added_json(e));
    }
    void scan_failure(const std::string& root, scan::ScanFailureKind kind, const std::string& message) override {
        // A watch failure on /lib with the message "gone" reads "scan-failure watch /lib | gone";
        // any kind other than Watch is written as "scan".
        add(std::string("scan-failure ") + (kind == scan::ScanFailureKind::Watch ? "watch " : "scan ") + root + " | " +
            message);
    }
    void library_changed() override { add("library-changed"); }
    void thumbnail_cache_cleared() override { add("thumbnail-cache-cleared"); }
    void thumbnail_folder_cache_cleared(std::int64_t folder_id, const std::vector<std::int64_t>& ids) override {
        add("thumbnail-folder-cache-cleared " + scan::thumbnail_folder_cache_cleared_json(folder_id, ids));
    }
    void fast_index_changed(const scan::FastIndexSnapshot& s) override {
        add(std::string("fast-index-changed ") + (s.message ? *s.message : "-"));
    }

    // Not an event: kept apart from the lines.
    void rescan_succeeded(const std::string& directory) override {
        std::lock_guard l(mutex_);
        rescans_succeeded_.push_back(directory);
    }

    std::vector<std::string> lines() {
        // The copy is made under the lock, so the caller can walk it while more events arrive.
        std::lock_guard l(mutex_);
        return lines_;
    }
    std::vector<std::string> rescans_succeeded() {
        std::lock_guard l(mutex_);
        return rescans_succeeded_;
    }
    // Waits (generously) until some line satisfies `pred`.
    bool wait_for(const std::function<bool(const std::string&)>& pred,
                  std::chrono::milliseconds patience = std::chrono::milliseconds(5000)) {
        std::unique_lock l(mutex_);
        // Each check goes through all lines from the start, so one recorded before the call counts
        // too. `pred` runs with the mutex held and must not call lines(), which would lock it
        // again.
        return changed_.wait_for(l, patience, [&] {
            for (const auto& line : lines_) {
                if (pred(line)) return true;
            }
            return false;
        });
    }

private:
    void add(std::string line) {
        {
            std::lock_guard l(mutex_);
            lines_.push_back(std::move(line));
        }
        // Notified after the inner block has released the mutex, so a woken waiter can take it at
        // once.
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::vector<std::string> rescans_succeeded_;
};

}  // namespace kestil::testing
