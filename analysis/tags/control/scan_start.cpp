// Admission of scans, the scan thread and the stop.
#include "analysis/tags/control/scan_start.h"

#include <system_error>
#include <unordered_set>

#include "analysis/tags/runtime/worker_slot.h"
#include "common/i18n.h"

namespace kestil::tags {

// The set starts from the queue and grows with every insert, so an id repeated within `ids` is
// also added once: queue {3, 5} with ids {5, 7, 7} becomes {3, 5, 7}.
void merge_queued_ids(std::vector<std::int64_t>& queue, const std::vector<std::int64_t>& ids) {
    std::unordered_set<std::int64_t> held(queue.begin(), queue.end());
    for (auto id : ids)
        if (held.insert(id).second) queue.push_back(id);
}

bool start_auto_tag_scan_thread(AutoTagRuntime& runtime, std::vector<std::int64_t> ids, const ScanSettings& settings) {
    std::shared_ptr<AutoTagRuntimeState> state = runtime.state();
    try {
        // The lambda holds its own shared pointer to the state, so the state stays alive for as
        // long as the thread's function does.
        runtime.start_thread([state, ids = std::move(ids), settings] {
            // Named so that it lives to the end of the lambda: the whole scan runs under this
            // guard.
            AutoTagWorkGuard work = acquire_auto_tag_work(state);
            run_auto_tag_scan(*state, ids, settings);
        });
        return true;
    } catch (const std::system_error&) {
        auto status = state->status.lock();
        if (!status.poisoned()) {
            // The caller set `running` before the thread existed; left set, it would make each
            // later request fail as already running.
            status->running = false;
            status->message = i18n::LocalText::of("autoTags.genericFailure");
        }
        return false;
    }
}

std::optional<std::string> queue_auto_tag_scan(const std::shared_ptr<AutoTagRuntime>& runtime,
                                               const std::vector<std::int64_t>& ids, const ScanSettings& settings) {
    std::vector<std::int64_t> unique = without_repeated_ids(ids);
    if (unique.empty()) return i18n::tr("autoTags.selectPhotos");
    AutoTagRuntimeState& state = *runtime->state();
    bool started = true;
    auto refusal = admit_auto_tag_work(
        state,
        [&](AutoTagStatus& s) {
            if (s.running) return AdmissionDecision::refuse(i18n::tr("autoTags.alreadyRunning"));
            // Tested before `ready`, so a request made during preparation joins the waiting ids
            // instead of failing for want of a model.
            if (s.preparing) {
                auto queue = state.queued_ids.lock();
                if (queue.poisoned()) return AdmissionDecision::refuse(i18n::tr("autoTags.stateUnavailable"));
                merge_queued_ids(*queue, unique);
                s.queued = true;
                s.current_file.reset();
                return AdmissionDecision::nothing_to_do();
            }
            if (!s.ready) return AdmissionDecision::refuse(i18n::tr("autoTags.modelRequired"));
            s.running = true;
            s.queued = false;
            s.done = s.total = s.failed = s.skipped = s.not_image = 0;
            s.current_file.reset();
            s.message = i18n::LocalText::of("autoTags.scanning");
            return AdmissionDecision::admit();
        },
        [&] {
            state.sidecar_failures.store(0);
            // Cleared before the thread starts; clearing it afterwards could wipe out a stop meant
            // for this scan.
            state.stop_requested.store(false);
            started = start_auto_tag_scan_thread(*runtime, std::move(unique), settings);
        });
    if (refusal) return refusal;
    // `started` stays true when the start callback did not run, so a request that was only queued
    // ends in success below.
    if (!started) return i18n::tr("autoTags.genericFailure");
    return std::nullopt;
}

void request_auto_tag_stop(AutoTagRuntimeState& state) {
    // The flag goes first, so a scan that sees its child end finds the stop already requested.
    state.stop_requested.store(true);
    end_current_process(state);
}

QueuedScanStarter queued_scan_starter(ScanSettings settings) {
    // The result can be dropped because a failed start has already been written to the status.
    return [settings = std::move(settings)](AutoTagRuntime& runtime, std::vector<std::int64_t> ids) {
        (void)start_auto_tag_scan_thread(runtime, std::move(ids), settings);
    };
}

}  // namespace kestil::tags
