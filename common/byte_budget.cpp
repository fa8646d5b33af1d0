// The byte budget's turns and shares.
#include "common/byte_budget.h"

#include <algorithm>

namespace kestil {

void ByteBudget::acquire(std::uint64_t bytes) {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    // Both conditions must hold, so a later ticket waits even when its own bytes would fit.
    turn_.wait(lock, [&] { return serving_ == ticket && fits(bytes); });
    held_ += bytes;
    ++serving_;
    turn_.notify_all();  // the next in line may fit as well
}

bool ByteBudget::try_acquire(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    // Unequal counters mean somebody is queued, and taking bytes now would jump that queue.
    if (serving_ != next_ticket_ || !fits(bytes)) return false;
    held_ += bytes;
    return true;
}

void ByteBudget::release(std::uint64_t bytes) {
    {
        std::lock_guard lock(mutex_);
        // Clamped so the unsigned total can't wrap below zero.
        held_ -= std::min(bytes, held_);
    }
    turn_.notify_all();
}

void BudgetShare::cover(std::uint64_t bytes) {
    if (!budget_ || bytes <= bytes_) return;
    // Growing from 10 to 30 asks for 20 more, or else returns 10 and queues for 30.
    if (!budget_->try_acquire(bytes - bytes_)) {
        budget_->release(bytes_);
        budget_->acquire(bytes);
    }
    bytes_ = bytes;
}

std::uint64_t ByteBudget::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

}  // namespace kestil
