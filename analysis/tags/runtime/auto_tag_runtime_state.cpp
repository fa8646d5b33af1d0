// The shared auto-tag record: the shutdown signal, preparation progress, the work count
// and admission.
#include "analysis/tags/runtime/auto_tag_runtime_state.h"

#include "common/i18n.h"

namespace kestil::tags {

namespace {

using Clock = std::chrono::steady_clock;

// Admission, progress reports and the shutdown meet here on one shared record. New work passes
// admit_auto_tag_work, which tests the shutdown flag under the same lock that the signal takes, so
// a start is either complete before the signal or refused after it. Work guards count what is
// running, and the shutdown's last wait sleeps until that count is 0. Progress reports pass a
// stage filter and a throttle before they touch the status.
constexpr auto kProgressInterval = std::chrono::milliseconds(250);

bool is_download_stage(const std::string& stage) {
    return stage == "model_files" || stage == "model_download" || stage == "model_reconstruct";
}

// The throttle: true when the report is to be dropped.
bool throttled(AutoTagRuntimeState& state, std::uint64_t done, std::optional<std::uint64_t> total) {
    auto stamp = state.progress_stamp.lock();
    // Without a usable stamp the throttle is off and the report passes.
    if (stamp.poisoned()) return false;
    const auto now = Clock::now();
    // Only a report strictly between start and end can be dropped: with a total of 100, 0 and 100
    // pass at once, 40 may not. An unknown total also passes.
    if (total && done > 0 && done < *total) {
        const auto since = now > *stamp ? now - *stamp : Clock::duration::zero();
        // A dropped report leaves the stamp alone, so the interval runs from the last report that
        // passed and a steady stream still gets through.
        if (since < kProgressInterval) return true;
    }
    *stamp = now;
    return false;
}

}  // namespace

// Setting the stamp a second back puts it beyond the 250 ms interval, so the first report passes.
// Without a clock from the caller, an empty one stands in, and the pointer need not be tested
// later.
AutoTagRuntimeState::AutoTagRuntimeState(AutoTagRuntimeInit init)
    : layout(std::move(init.layout)),
      status(std::move(init.status)),
      progress_stamp(init.created - std::chrono::seconds(1)),
      last_interaction(init.last_interaction ? std::move(init.last_interaction)
                                             : std::make_shared<InteractionClock>()) {}

void signal_auto_tag_shutdown(AutoTagRuntimeState& state) {
    auto lock = state.worker_state_lock.lock();  // a poisoned lock is used as it is
    state.shutting_down.store(true);
    state.stop_requested.store(true);
}

void set_prepare_stage(AutoTagRuntimeState& state, const std::string& stage, std::uint64_t done,
                       std::optional<std::uint64_t> total, std::optional<std::string> unit) {
    // The flag is set before the throttle, so even a dropped reconstruct report blocks the earlier
    // stages from then on.
    if (stage == "model_reconstruct") {
        state.model_reconstruct_seen.store(true);
    } else if (state.model_reconstruct_seen.load() && (stage == "model_files" || stage == "model_download")) {
        return;
    }
    if (is_download_stage(stage) && throttled(state, done, total)) return;
    auto status = state.status.lock();
    if (status.poisoned()) return;
    status->prepare_stage = stage;
    status->prepare_done = done;
    status->prepare_total = total;
    status->prepare_unit = std::move(unit);
}

void set_prepare_message(AutoTagRuntimeState& state, i18n::LocalText text) {
    auto status = state.status.lock();
    if (status.poisoned()) return;
    status->message = std::move(text);
}

AutoTagWorkGuard::AutoTagWorkGuard(std::shared_ptr<AutoTagRuntimeState> state) : state_(std::move(state)) {
    auto count = state_->active_work.lock();  // its mark is ignored: the count stays exact
    if (*count != UINT64_MAX) ++*count;
}

AutoTagWorkGuard::~AutoTagWorkGuard() {
    // A guard that was moved from holds no state and must not count down a second time.
    if (!state_) return;
    {
        auto count = state_->active_work.lock();
        if (*count > 0) --*count;
    }
    // The count's lock is released by now, so a woken waiter can take it at once. state_ keeps the
    // condition variable alive during the call.
    state_->work_done.notify_all();
}

AutoTagWorkGuard acquire_auto_tag_work(std::shared_ptr<AutoTagRuntimeState> state) {
    return AutoTagWorkGuard(std::move(state));
}

void wait_auto_tag_work_idle(AutoTagRuntimeState& state) {
    auto count = state.active_work.lock();
    // The predicate is tested before sleeping and after each wake-up, so an idle runtime returns
    // at once.
    state.work_done.wait(count.native(), [&] { return *count == 0; });
}

std::optional<std::string> admit_auto_tag_work(AutoTagRuntimeState& state,
                                               const std::function<AdmissionDecision(AutoTagStatus&)>& decide,
                                               const std::function<void()>& on_admitted) {
    // Held until the function returns, on_admitted included, so a shutdown signal cannot fall
    // between the decision and the start of the thread.
    auto admission = state.worker_state_lock.lock();
    if (admission.poisoned()) return i18n::tr("autoTags.stateUnavailable");
    if (state.shutting_down.load()) return i18n::tr("autoTags.genericFailure");
    AdmissionDecision decision;
    {
        // This scope ends before on_admitted runs, which may therefore take the status lock
        // itself.
        auto status = state.status.lock();
        if (status.poisoned()) return i18n::tr("autoTags.stateUnavailable");
        decision = decide(*status);
    }
    switch (decision.kind) {
        case AdmissionDecision::Kind::Refuse:
            return std::move(decision.refusal);
        case AdmissionDecision::Kind::NothingToDo:
            // Returns the same empty value as an admission; a caller that must tell them apart has
            // to note it in its callbacks.
            return std::nullopt;
        case AdmissionDecision::Kind::Admit:
            break;
    }
    if (on_admitted) on_admitted();
    return std::nullopt;
}

}  // namespace kestil::tags
