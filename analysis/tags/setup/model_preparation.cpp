// Admission of a preparation and the preparation thread.
#include "analysis/tags/setup/model_preparation.h"

#include <system_error>

#include "analysis/tags/runtime/auto_tag_errors.h"
#include "analysis/tags/runtime/worker_slot.h"
#include "analysis/tags/tag_files.h"
#include "common/i18n.h"

namespace kestil::tags {

namespace {

// Admits a preparation, runs it on its own thread and turns its result into the status. Admission
// marks the status as preparing and starts the thread; once the work is over, the thread takes the
// admission lock, the status and the queue, in this order, to publish one of three ends. Photos
// queued meanwhile go to a scan on success, if a starter was given, and are dropped on a stop or
// failure.
void clear_progress(AutoTagStatus& s) {
    s.prepare_done = 0;
    s.prepare_total.reset();
    s.prepare_unit.reset();
}

// The log that holds a failure's details: the one its text names, else worker.log once the
// model set-up had begun; none when no such log exists.
std::optional<std::string> failure_log(const AutoTagLayout& layout, const std::string& error,
                                       const std::optional<std::string>& stage) {
    for (std::string_view named : {"See log: ", ". Log: "}) {
        const std::size_t at = error.find(named);
        if (at == std::string::npos) continue;
        // Everything after the phrase is taken as the path, so "failed. See log: /tmp/pip.log"
        // gives "/tmp/pip.log"; the path has to end the text. If it names no regular file, the
        // next phrase is tried.
        const std::string path = error.substr(at + named.size());
        if (is_regular_file(path)) return path;
    }
    // An unknown stage counts as an environment step, so worker.log, which may stem from an
    // earlier run, is not offered for a failure that came before the model set-up.
    const bool environment_step = !stage || *stage == "python_venv" || *stage == "pip_upgrade" || *stage == "dependencies";
    if (!environment_step && is_regular_file(layout.worker_log)) return layout.worker_log;
    return std::nullopt;
}

// The failure as the user sees it: its own message, then where the details are.
i18n::LocalText failure_message(const AutoTagLayout& layout, const std::string& error,
                                const std::optional<std::string>& stage) {
    i18n::LocalText message = localized_auto_tag_setup_error(error);
    if (auto log = failure_log(layout, error, stage)) {
        message += "\n";
        message += i18n::LocalText::of("autoTags.seeLog", {{"path", *log}});
    }
    return message;
}

void drop_queue(AutoTagRuntimeState& state) {
    auto queue = state.queued_ids.lock();
    if (!queue.poisoned()) queue->clear();
}

}  // namespace

std::vector<std::int64_t> complete_auto_tag_prepare(AutoTagStatus& s, std::vector<std::int64_t>& queue) {
    std::vector<std::int64_t> ids = std::move(queue);
    queue.clear();
    s.ready = true;
    s.queued = false;
    s.current_file.reset();
    if (ids.empty()) {
        s.message = i18n::LocalText::of("autoTags.setupComplete");
    } else {
        // Set under the caller's status lock, so the status goes straight from preparing to
        // running, with no idle moment between for a poller to see.
        s.running = true;
        s.done = s.total = s.failed = s.skipped = s.not_image = 0;
        s.message = i18n::LocalText::of("autoTags.scanning");
    }
    return ids;
}

std::optional<std::string> begin_auto_tag_prepare(const std::shared_ptr<AutoTagRuntime>& runtime,
                                                  PreparationSettings settings, QueuedScanStarter start_scan) {
    AutoTagRuntimeState& state = *runtime->state();
    bool thread_refused = false;
    auto refusal = admit_auto_tag_work(
        state,
        [](AutoTagStatus& s) {
            if (s.ready || s.preparing) return AdmissionDecision::nothing_to_do();
            if (s.running) return AdmissionDecision::refuse(i18n::tr("autoTags.alreadyRunning"));
            s.preparing = true;
            // Set before any step runs, so a failure as early as a missing worker script still
            // counts as an environment failure in failure_log.
            s.prepare_stage = "python_venv";
            clear_progress(s);
            s.done = s.total = s.failed = s.skipped = s.not_image = 0;
            s.message = i18n::LocalText::of("autoTags.preparing");
            return AdmissionDecision::admit();
        },
        [&] {
            state.model_reconstruct_seen.store(false);
            // Cleared before the thread exists; cleared later, it could wipe out a stop meant for
            // this preparation.
            state.stop_requested.store(false);
            try {
                // The thread owns its runtime pointer, settings and starter, since the caller's
                // own may be gone before it ends.
                runtime->start_thread([runtime, settings = std::move(settings), start_scan = std::move(start_scan)] {
                    auto_tag_prepare_thread(runtime, settings, start_scan);
                });
            } catch (const std::system_error&) {
                // Still under the admission lock: take the preparation back.
                thread_refused = true;
                auto s = state.status.lock();
                if (!s.poisoned()) {
                    s->preparing = false;
                    s->prepare_stage.reset();
                    s->message = i18n::LocalText::of("autoTags.genericFailure");
                }
            }
        });
    if (refusal) return refusal;
    if (thread_refused) return i18n::tr("autoTags.genericFailure");
    return std::nullopt;
}

void auto_tag_prepare_thread(const std::shared_ptr<AutoTagRuntime>& runtime, const PreparationSettings& settings,
                             const QueuedScanStarter& start_scan) {
    const std::shared_ptr<AutoTagRuntimeState> state = runtime->state();
    AutoTagWorkGuard work = acquire_auto_tag_work(state);
    const Status result = prepare_auto_tag_environment(*state, settings);
    if (!result) end_current_process(*state);

    auto admission = state->worker_state_lock.lock();
    if (admission.poisoned()) return;
    std::vector<std::int64_t> ids;
    {
        auto s = state->status.lock();
        if (s.poisoned()) return;
        s->preparing = false;
        // Kept because the stage is overwritten below, while failure_message still needs to know
        // where the work failed.
        const std::optional<std::string> last_stage = std::move(s->prepare_stage);
        s->prepare_stage.reset();
        clear_progress(*s);
        // A stop outranks the result: a preparation that succeeded just as the stop came ends as
        // cancelled, and ready is not set.
        if (state->shutting_down.load() || state->stop_requested.load()) {
            s->prepare_stage = "cancelled";
            s->queued = false;
            s->current_file.reset();
            s->message = i18n::LocalText::of("autoTags.setupStopped");
            drop_queue(*state);
        } else if (result) {
            // Without a starter, ids left in the queue would make complete_auto_tag_prepare set
            // running for a scan that nobody starts.
            if (!start_scan) drop_queue(*state);
            auto queue = state->queued_ids.lock();
            if (!queue.poisoned()) ids = complete_auto_tag_prepare(*s, *queue);
            s->prepare_stage = "complete";
        } else {
            s->prepare_stage = "failed";
            s->ready = false;
            s->queued = false;
            s->current_file.reset();
            s->failed = 1;
            s->message = failure_message(state->layout, result.error(), last_stage);
            drop_queue(*state);
        }
        clear_progress(*s);
    }
    // The status lock is released by now, so the starter can take it, while the admission lock is
    // still held.
    if (!ids.empty() && start_scan) {
        state->sidecar_failures.store(0);
        start_scan(*runtime, std::move(ids));
    }
}

}  // namespace kestil::tags
