// The enable and disable sequences, the operation guard, the outcome record and the snapshot.
#include "app/fast_index/fast_index_control.h"

#include "app/events/messages.h"
#include "common/i18n.h"

namespace kestil::app {

namespace {

// Switches the fast index on and off and keeps the status message and volume outcomes in step with
// it. Enabling starts a session, registers it, clears the message and may queue scans; disabling
// ends the period before it waits for warm-ups and kills the helper. Results arriving from other
// threads carry the generation they began under and are ignored once it has passed. Failures come
// back as a Status, including a poisoned lock met on the way.
std::string unavailable() { return i18n::tr("app.fast_index_status_unavailable"); }

Status set_message(FastIndexState& state, std::optional<std::string> text) {
    auto message = state.message.lock();
    if (message.poisoned()) return err(kPoisonedLockText);
    *message = std::move(text);
    return {};
}

bool still_current(FastIndexState& state, std::uint64_t generation) {
    return state.enabled.load() && state.generation.load() == generation;
}

Status queue_root_scans(const FastIndexScanQueue& queue) {
    // A queue without its callbacks counts as success with nothing to scan. Below, the first
    // refused root ends the loop, and the roots queued before it stay queued.
    if (!queue.load_roots || !queue.enqueue) return {};
    auto roots = queue.load_roots();
    if (!roots) return err(roots.error());
    for (const auto& root : *roots) {
        if (root.policy == roots::RootPolicy::Excluded) continue;
        if (auto s = queue.enqueue(root.path, root.policy); !s) return s;
    }
    return {};
}

Status enable(FastIndexState& state, bool queue_scans, const FastIndexScanQueue& queue) {
    // When already enabled no second session is started, but the scans are still queued if asked
    // for.
    if (!state.enabled.load()) {
        auto started = state.start_session ? state.start_session()
                                           : Result<std::unique_ptr<FastIndexSession>>(err("no helper in this build"));
        if (!started) {
            std::string text = i18n::tr("app.fast_index_start_failed", {{"error", started.error()}});
            if (auto s = set_message(state, text); !s) return s;
            return err(std::move(text));
        }
        if (auto r = register_fast_index_session(state, std::move(started).value()); !r) return r;
        if (auto s = set_message(state, std::nullopt); !s) return s;
    }
    if (queue_scans) return queue_root_scans(queue);
    return {};
}

}  // namespace

FastIndexOperation::~FastIndexOperation() {
    // A moved-from guard holds a null pointer, so one operation is counted down once, however
    // often its guard was moved.
    if (!state_) return;
    {
        auto count = state_->enable_count.lock();
        if (*count > 0) --*count;
    }
    state_->enable_done.notify_all();
}

Result<FastIndexOperation> begin_fast_index_operation(const std::shared_ptr<FastIndexState>& state) {
    // Still held while the count goes up, so shutting_down cannot change between the check and the
    // count.
    auto life = state->lifecycle.lock();
    if (life.poisoned()) return err(kPoisonedLockText);
    if (life->shutting_down) return err(i18n::tr("app.shutdown_in_progress"));
    auto count = state->enable_count.lock();
    if (count.poisoned()) return err(kPoisonedLockText);
    // At the maximum the count stays put; wrapping to 0 would look like no operation in progress.
    if (*count != UINT64_MAX) ++*count;
    return FastIndexOperation(state);
}

Status apply_fast_index_setting(FastIndexState& state, bool enabled, bool queue_scans, const FastIndexScanQueue& queue) {
    if (enabled) return enable(state, queue_scans, queue);
    if (auto s = disable_fast_index(state); !s) return s;
    return set_message(state, std::nullopt);
}

Status disable_fast_index(FastIndexState& state) {
    {
        auto life = state.lifecycle.lock();
        if (life.poisoned()) return err(unavailable());
        life->enabled = false;
        state.enabled.store(false);
        // Clearing enabled alone would not be enough. A warm-up started under generation 4 could
        // wake after a quick disable and enable, find enabled true again and report its old
        // result; with the number moved on, its comparison with 4 fails.
        state.generation.fetch_add(1);
    }
    {
        auto outcomes = state.memory.volume_warmup.lock();
        if (outcomes.poisoned()) return err(unavailable());
        outcomes->clear();
    }
    // Taking the session out of the slot makes later callers find none, while this reference keeps
    // the object alive until its helper has been ended below.
    SharedFastIndexSession session;
    {
        auto slot = state.session.lock();
        if (slot.poisoned()) return err(unavailable());
        session = std::move(*slot);
        *slot = nullptr;
    }
    // The threads are joined outside the list lock and with no other lock held. A finishing
    // warm-up takes the session, outcomes and message locks, so holding one of those across the
    // join could deadlock.
    std::vector<ServiceThread> warmups;
    {
        auto list = state.warmup_threads.lock();
        if (list.poisoned()) return err("fast-index warmup lock poisoned");
        warmups = std::move(*list);
        list->clear();
    }
    // A warm-up that has not begun gives up (enabled is clear); one enumerating is waited for.
    for (auto& t : warmups)
        if (!t.join()) return err("fast-index warmup thread panicked");
    if (session) {
        // Waits for a fast-path enumeration still running on its own copy of the session, so the
        // helper is not killed in the middle of it.
        auto held = session->lock();
        if (held.poisoned()) return err("fast-index session lock poisoned");
        if (*held && (*held)->helper_live()) (*held)->kill_helper();
    }
    return {};  // the last holder's release closes the session, without a stop: it is no longer live
}

void set_fast_index_status_message(FastIndexState& state, const std::string& volume, std::uint64_t generation,
                                   const std::optional<std::string>& error) {
    if (!still_current(state, generation)) return;
    {
        auto outcomes = state.memory.volume_warmup.lock();
        if (!outcomes.poisoned()) {
            // Checked again under the lock because disable_fast_index changes the generation
            // before it clears the outcomes. A writer that gets the lock before the clearing has
            // its entry wiped, and one that gets it afterwards stops here, so no entry of the old
            // period survives.
            if (!still_current(state, generation)) return;
            (*outcomes)[volume] =
                scan::VolumeWarmup{error ? scan::WarmupState::Failed : scan::WarmupState::Ready, generation};
        }
    }
    auto message = state.message.lock();
    if (message.poisoned() || !still_current(state, generation)) return;
    if (error) *message = fast_index_fallback_message(*error);
    else message->reset();
}

FastIndexStatus fast_index_status_snapshot(FastIndexState& state) {
    FastIndexStatus status;
    status.available = true;
    status.enabled = state.enabled.load();
    status.enabling = state.enabling.load();
    auto message = state.message.lock();
    if (!message.poisoned()) status.message = *message;
    return status;
}

}  // namespace kestil::app
