// The changed-path debouncer: collects the paths the folder watcher reports, waits until the
// folders have been quiet for a second, drops the echoes of our own sidecar writes, turns each
// remaining path into the directory to rescan, and sends the topmost of those directories to the
// scanner as one ChangedPaths message.
//
// Under a stream of changes that never pauses for a second (a long copy, a program rewriting a
// file), a batch is flushed anyway once its oldest change is kMaxDelay old, so a busy folder
// cannot hold back every other change indefinitely.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "indexer/roots/root_paths.h"
#include "indexer/scan/scanner_message.h"
#include "platform/watch/folder_watcher.h"

namespace kestil::scan {

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

struct DebounceTiming {
    std::chrono::milliseconds receive_wait{100};
    std::chrono::milliseconds quiet{1000};
    std::chrono::milliseconds max_delay{5000};
};

// How a changed path becomes a rescan target: the echo test and the target rule, replaceable in
// tests. Defaults: the process-wide echo registry and the changed-path rule.
struct RescanTargetRules {
    std::function<bool(std::string_view)> is_own_echo;
    std::function<std::optional<std::string>(std::string_view)> classify;
};
RescanTargetRules default_rescan_target_rules();

// The pending set and the flush rule, without threads or real time.
class ChangeBatch {
public:
    explicit ChangeBatch(DebounceTiming timing = {}) : timing_(timing) {}

    // One watcher event at `now` (an event without paths counts as activity too).
    void add(const std::vector<std::string>& paths, std::chrono::steady_clock::time_point now);
    // True once the batch has seen activity and either `quiet` has passed since the last event or
    // `max_delay` since the first one.
    bool due(std::chrono::steady_clock::time_point now) const;
    bool has_activity() const { return last_.has_value(); }
    // Drains the pending paths into their rescan targets, sorted, de-duplicated and collapsed to
    // the topmost directories, and starts a new batch. None when nothing is left to rescan (our
    // own sidecar writes, files that are neither media nor a sidecar): such a batch must not
    // reach the scanner at all.
    std::optional<std::vector<std::string>> flush(const RescanTargetRules& rules);

private:
    DebounceTiming timing_;
    roots::PathSet pending_;
    std::optional<std::chrono::steady_clock::time_point> first_;
    std::optional<std::chrono::steady_clock::time_point> last_;
};

struct DebouncerOptions {
    DebounceTiming timing;
    SteadyClock clock;  // empty: steady_clock::now
    RescanTargetRules rules = default_rescan_target_rules();
    // Watcher errors (a folder that could not be watched, a dropped watch, a stopped watcher).
    // Empty: they are dropped.
    std::function<void(const watch::WatchError&)> on_watch_error;
};

// The thread body. Runs until `stop` is seen set (checked before every wait) or the watcher's
// channel closes; changes still pending then are dropped, not sent. A failed send (the scanner
// has ended) is ignored. A flush sends one ChangedPaths when something is left to rescan.
void debounce_changed_paths(watch::WatchReceiver& events, ScannerSender scanner, const std::atomic<bool>& stop,
                            DebouncerOptions options = {});

}  // namespace kestil::scan
