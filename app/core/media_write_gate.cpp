// The fair media write gate: a ticket lock.
#include "app/core/media_write_gate.h"

#include <utility>

namespace kestil::app {

// Hands out the gate in ticket order: acquire draws a number and sleeps until serving_ reaches it,
// and releasing the guard advances serving_ and wakes the sleepers.
MediaWriteGate::Guard::Guard(Guard&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}

void MediaWriteGate::Guard::release() {
    if (auto* gate = std::exchange(gate_, nullptr)) gate->give_back();
}

MediaWriteGate::Guard MediaWriteGate::acquire() {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    turn_.wait(lock, [&] { return serving_ == ticket && !held_; });
    held_ = true;
    return Guard(this);
}

std::uint64_t MediaWriteGate::waiting() const {
    std::lock_guard lock(mutex_);
    return next_ticket_ - serving_ - (held_ ? 1 : 0);
}

std::uint64_t MediaWriteGate::queued() const {
    std::lock_guard lock(mutex_);
    return next_ticket_ - serving_;
}

void wait_media_write_gate(MediaWriteGate& gate) { gate.acquire().release(); }

void MediaWriteGate::give_back() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
        ++serving_;
    }
    // All waiters share one condition variable, so waking a single one could pick a later ticket
    // and leave the next in line asleep.
    turn_.notify_all();
}

}  // namespace kestil::app
