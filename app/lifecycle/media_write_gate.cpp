// The fair media write gate.
#include "app/lifecycle/media_write_gate.h"

namespace kestil::app {

FairGate::Hold FairGate::acquire() {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    turn_.wait(lock, [&] { return serving_ == ticket; });
    return Hold(this);
}

void FairGate::Hold::release() {
    if (!gate_) return;
    {
        std::lock_guard lock(gate_->mutex_);
        ++gate_->serving_;
    }
    // Waiters share one condition variable, but only the holder of the next ticket may go on;
    // waking a single waiter could pick the wrong one and leave the gate stuck.
    gate_->turn_.notify_all();
    gate_ = nullptr;
}

std::uint64_t FairGate::queued() {
    std::lock_guard lock(mutex_);
    // Includes the current holder: with next_ticket_ 5 and serving_ 3, one caller holds the gate
    // and one waits.
    return next_ticket_ - serving_;
}

FairGate& media_write_gate() {
    static FairGate gate;
    return gate;
}

void wait_media_write_gate(FairGate& gate) { gate.acquire().release(); }

}  // namespace kestil::app
