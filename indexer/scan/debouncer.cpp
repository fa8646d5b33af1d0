// The changed-path debouncer's batch and thread loop.
#include "indexer/scan/debouncer.h"

#include <utility>
#include <variant>

#include "userdata/sidecar/changed_path.h"
#include "userdata/sidecar/echo_registry.h"

namespace kestil::scan {

RescanTargetRules default_rescan_target_rules() {
    return RescanTargetRules{
        [](std::string_view p) { return sidecar::is_own_sidecar_echo(p); },
        [](std::string_view p) { return sidecar::classify_changed_path(p); },
    };
}

// The set keeps a path reported many times once. Only the first event of a batch sets first_,
// while each event moves last_; the two are set and cleared together, which lets due() test just
// one of them.
void ChangeBatch::add(const std::vector<std::string>& paths, std::chrono::steady_clock::time_point now) {
    for (const auto& p : paths) pending_.insert(p);
    if (!first_) first_ = now;
    last_ = now;
}

bool ChangeBatch::due(std::chrono::steady_clock::time_point now) const {
    if (!last_) return false;
    // With the default timing, events every 400 ms from time 0 never leave 1000 ms of quiet, so
    // the second test makes the batch due at 5000 ms.
    return now - *last_ >= timing_.quiet || now - *first_ >= timing_.max_delay;
}

std::optional<std::vector<std::string>> ChangeBatch::flush(const RescanTargetRules& rules) {
    roots::PathSet targets;
    for (const auto& path : pending_) {
        // An empty echo test lets every path through, but classify has to be set, since calling an
        // empty std::function throws.
        if (rules.is_own_echo && rules.is_own_echo(path)) continue;
        if (auto target = rules.classify(path)) targets.insert(std::move(*target));
    }
    // Cleared before the empty check, so a batch of nothing but echoes also ends. Otherwise due()
    // would stay true and each round would flush again.
    pending_.clear();
    first_.reset();
    last_.reset();
    if (targets.empty()) return std::nullopt;
    return roots::collapse_nested_paths(std::move(targets));
}

void debounce_changed_paths(watch::WatchReceiver& events, ScannerSender scanner, const std::atomic<bool>& stop,
                            DebouncerOptions options) {
    // The same clock stamps events and tests the deadline, so a replaced clock controls both.
    const SteadyClock clock = options.clock ? options.clock : SteadyClock([] { return std::chrono::steady_clock::now(); });
    ChangeBatch batch(options.timing);
    while (!stop.load()) {
        watch::WatcherMessage message;
        RecvStatus status = events.recv_timeout(options.timing.receive_wait, message);
        if (status == RecvStatus::Disconnected) return;
        if (status == RecvStatus::Ok) {
            if (auto* event = std::get_if<watch::WatchEvent>(&message)) {
                batch.add(event->paths, clock());
            } else if (options.on_watch_error) {
                options.on_watch_error(std::get<watch::WatchError>(message));
            }
        }
        // Checked after every message too: a stream of events shorter than the receive wait
        // would otherwise never reach the deadline branch.
        if (batch.due(clock())) {
            // The stop flag may have been set during the wait or the error callback, so it is read
            // again just before sending.
            if (stop.load()) return;
            if (auto targets = batch.flush(options.rules)) (void)scanner.send(ChangedPaths{std::move(*targets)});
        }
    }
}

}  // namespace kestil::scan
