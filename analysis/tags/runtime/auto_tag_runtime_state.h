// The one record that every thread and command of automatic tagging shares: the status
// the page polls, the flags by which work is admitted or refused, the photos waiting for
// a running preparation, the stop and shutdown requests, the one child process that may
// be running, and the count of work in progress that the shutdown waits for.
//
// Lock order: worker_state_lock, then status, then queued_ids; worker_state_lock before
// the holder's thread list, before active_work and before current_process. The
// progress_stamp and last_interaction locks are taken alone. `status` is held only to
// copy or change fields, never while waiting for a process or a thread. A lock whose
// holder ended abnormally stays marked (poisoned); each user says how it reacts.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/tags/runtime/auto_tag_layout.h"
#include "analysis/tags/runtime/auto_tag_status.h"
#include "common/poison_mutex.h"
#include "platform/process/piped_child.h"

namespace kestil::tags {

// The user's last interaction with the library view, shared with the command that
// records it.
using InteractionClock = PoisonMutex<std::optional<std::chrono::steady_clock::time_point>>;

// The slot of the one child process of the runtime (a set-up step, the model set-up, a
// scan or a search worker).
using ProcessSlot = PoisonMutex<std::optional<platform::PipedChild>>;

struct AutoTagRuntimeInit {
    AutoTagLayout layout;
    AutoTagStatus status;  // the initial status (readiness, message, device)
    std::shared_ptr<InteractionClock> last_interaction;
    std::chrono::steady_clock::time_point created = std::chrono::steady_clock::now();
};

struct AutoTagRuntimeState {
    explicit AutoTagRuntimeState(AutoTagRuntimeInit init);
    AutoTagRuntimeState(const AutoTagRuntimeState&) = delete;
    AutoTagRuntimeState& operator=(const AutoTagRuntimeState&) = delete;

    const AutoTagLayout layout;  // data_dir and worker_script included; never changed
    PoisonMutex<AutoTagStatus> status;
    // When the last preparation progress report was stored (the throttle of
    // set_prepare_stage); starts one second before creation.
    PoisonMutex<std::chrono::steady_clock::time_point> progress_stamp;
    // Media ids waiting for the running preparation, each once, in order of arrival.
    PoisonMutex<std::vector<std::int64_t>> queued_ids;
    // Work in progress (preparation, scans, searches); `work_done` is told of every end.
    PoisonMutex<std::uint64_t> active_work;
    std::condition_variable work_done;
    const std::shared_ptr<InteractionClock> last_interaction;
    std::atomic<std::uint64_t> sidecar_failures{0};
    ProcessSlot current_process;
    // Held by whoever admits work or registers a child while testing the flags below, so
    // nothing slips in after a stop or a shutdown has been decided.
    PoisonLock worker_state_lock;
    std::atomic<bool> model_reconstruct_seen{false};
    std::atomic<bool> stop_requested{false};
    std::atomic<bool> shutting_down{false};
};

// Sets shutting_down and stop_requested under worker_state_lock (a poisoned one is used
// as it is). Never fails.
void signal_auto_tag_shutdown(AutoTagRuntimeState& state);

// Preparation progress. Download-like stages ("model_files", "model_download",
// "model_reconstruct") are passed on at most every 250 ms unless they start or finish;
// once "model_reconstruct" was seen, later "model_files"/"model_download" reports are
// dropped. A poisoned status lock drops the report.
void set_prepare_stage(AutoTagRuntimeState& state, const std::string& stage, std::uint64_t done,
                       std::optional<std::uint64_t> total, std::optional<std::string> unit);
void set_prepare_message(AutoTagRuntimeState& state, i18n::LocalText text);

// A scoped token of work in progress; the count saturates and never goes below 0.
class AutoTagWorkGuard {
public:
    explicit AutoTagWorkGuard(std::shared_ptr<AutoTagRuntimeState> state);
    AutoTagWorkGuard(AutoTagWorkGuard&& other) noexcept = default;
    AutoTagWorkGuard& operator=(AutoTagWorkGuard&&) = delete;
    AutoTagWorkGuard(const AutoTagWorkGuard&) = delete;
    ~AutoTagWorkGuard();

private:
    std::shared_ptr<AutoTagRuntimeState> state_;
};

AutoTagWorkGuard acquire_auto_tag_work(std::shared_ptr<AutoTagRuntimeState> state);

// Blocks until no work is in progress (the shutdown's last wait).
void wait_auto_tag_work_idle(AutoTagRuntimeState& state);

// What a starter of work decides while it holds the status lock.
struct AdmissionDecision {
    enum class Kind { Admit, NothingToDo, Refuse } kind = Kind::Admit;
    std::string refusal;  // already translated

    static AdmissionDecision admit() { return {Kind::Admit, {}}; }
    static AdmissionDecision nothing_to_do() { return {Kind::NothingToDo, {}}; }
    static AdmissionDecision refuse(std::string text) { return {Kind::Refuse, std::move(text)}; }
};

// The admission of new work: under worker_state_lock (unusable: "autoTags.stateUnavailable"),
// refused once shutting down ("autoTags.genericFailure"), then under the status lock
// (unusable: "autoTags.stateUnavailable") `decide` tests the flags and, when it admits,
// changes the status. After the status lock is released, `on_admitted` runs, still under
// worker_state_lock (it clears stop_requested, starts and registers the thread). Returns
// the refusal text, or nothing on success.
std::optional<std::string> admit_auto_tag_work(AutoTagRuntimeState& state,
                                               const std::function<AdmissionDecision(AutoTagStatus&)>& decide,
                                               const std::function<void()>& on_admitted);

}  // namespace kestil::tags
