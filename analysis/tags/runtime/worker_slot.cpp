// The current-process slot.
#include "analysis/tags/runtime/worker_slot.h"

#include <thread>

namespace kestil::tags {

namespace {

using Clock = std::chrono::steady_clock;

void end_and_reap(platform::PipedChild& child) {
    // The kill must come before the wait, which would otherwise last as long as the child keeps
    // running.
    end_process_tree(child);
    child.close_pipes();
    (void)child.wait();
}

}  // namespace

void end_process_tree(platform::PipedChild& child) {
    auto exited = child.try_wait();
    // Only a reported exit skips the kill; a failed try_wait falls through to it.
    if (exited && exited->has_value()) return;
    child.kill_group();
}

Status register_current_process(AutoTagRuntimeState& state, platform::PipedChild child) {
    // Held from the flag tests until the child is stored, so both happen as one step for other
    // holders of this lock.
    auto admission = state.worker_state_lock.lock();
    if (admission.poisoned()) return err(kWorkerStateLockFailed);  // the child is ended as it goes
    if (state.shutting_down.load() || state.stop_requested.load()) {
        // Released first because reaping waits for the child, and nobody else should be held up by
        // that.
        admission.release();
        end_and_reap(child);
        return err(kSetupCancelled);
    }
    auto slot = state.current_process.lock();
    if (slot.poisoned()) return err(kWorkerStateLockFailed);
    if (slot->has_value()) end_and_reap(**slot);
    *slot = std::move(child);
    return {};
}

void end_current_process(AutoTagRuntimeState& state) {
    std::optional<platform::PipedChild> child;
    {
        auto slot = state.current_process.lock();
        if (slot.poisoned() || !slot->has_value()) return;
        child = std::move(*slot);
        // Moving the child out leaves the optional engaged; without the reset, later callers would
        // find a moved-from child in the slot.
        slot->reset();
    }
    end_and_reap(*child);
}

void end_current_process_in_place(AutoTagRuntimeState& state) {
    auto slot = state.current_process.lock();
    if (slot.poisoned() || !slot->has_value()) return;
    end_process_tree(**slot);
}

std::optional<std::uint32_t> wait_current_process_exit(AutoTagRuntimeState& state, std::chrono::milliseconds limit) {
    const auto started = Clock::now();
    for (;;) {
        {
            // Locked for one poll at a time: end_current_process below takes the same lock, and
            // other threads need it during the sleep.
            auto slot = state.current_process.lock();
            if (!slot.poisoned() && slot->has_value()) {
                auto exited = (*slot)->try_wait();
                // The exit is tested before the limit and the stop flag, so a limit of zero still
                // gets one poll and a finished child's code is returned even after a stop. An
                // empty slot is not an early return: it is polled until the limit or a stop.
                if (exited && exited->has_value()) {
                    const std::uint32_t code = **exited;
                    slot->reset();
                    return code;
                }
            }
        }
        if (Clock::now() - started >= limit || state.stop_requested.load()) {
            end_current_process(state);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace kestil::tags
