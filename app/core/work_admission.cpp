// The admission counter with its closing wait.
#include "app/core/work_admission.h"

#include <utility>

namespace kestil::app {

// The moved-from ticket is left with a null owner, so one admission is given back exactly once.
WorkAdmission::Ticket::Ticket(Ticket&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}

WorkAdmission::Ticket::~Ticket() {
    if (owner_) owner_->leave();
}

std::optional<WorkAdmission::Ticket> WorkAdmission::try_enter() {
    std::lock_guard lock(mutex_);
    // Checked and counted under one lock: close_and_wait either sees this ticket in the count or
    // has already refused it.
    if (closed_) return std::nullopt;
    ++running_;
    return Ticket(this);
}

void WorkAdmission::close_and_wait() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    idle_.wait(lock, [&] { return running_ == 0; });
}

std::uint64_t WorkAdmission::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void WorkAdmission::leave() {
    std::lock_guard lock(mutex_);
    // A waiter cannot return until this lock is released.
    if (--running_ == 0) idle_.notify_all();
}

}  // namespace kestil::app
