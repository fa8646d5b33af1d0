// A budget of bytes in flight, for work whose memory is known before it starts (a picture's
// decoded size from its header): each piece of work takes its share first and gives it back
// when done, so what is held at once stays within the limit whatever the number of pieces.
// A piece larger than the whole budget still runs, but only when nothing else holds a share.
// Waiters are served in their order of arrival, so a large share is never starved by small ones.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

namespace kestil {

class ByteBudget {
public:
    explicit ByteBudget(std::uint64_t limit) : limit_(limit) {}
    ByteBudget(const ByteBudget&) = delete;
    ByteBudget& operator=(const ByteBudget&) = delete;

    // Blocks until `bytes` fit beside what is held (or nothing is held) and it is this caller's turn.
    void acquire(std::uint64_t bytes);
    // Takes `bytes` only when they fit now and nobody waits; never blocks.
    bool try_acquire(std::uint64_t bytes);
    void release(std::uint64_t bytes);

    std::uint64_t limit() const { return limit_; }
    std::uint64_t held() const;

private:
    bool fits(std::uint64_t bytes) const { return held_ == 0 || bytes <= limit_ - std::min(held_, limit_); }

    const std::uint64_t limit_;
    mutable std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t held_ = 0;
    std::uint64_t next_ticket_ = 0;  // given to the next waiter
    std::uint64_t serving_ = 0;      // the waiter whose turn it is
};

// A share held for the life of this object.
class BudgetShare {
public:
    BudgetShare() = default;
    BudgetShare(ByteBudget& budget, std::uint64_t bytes) : budget_(&budget), bytes_(bytes) { budget.acquire(bytes); }
    BudgetShare(BudgetShare&& other) noexcept
        : budget_(std::exchange(other.budget_, nullptr)), bytes_(other.bytes_) {}
    BudgetShare& operator=(BudgetShare&&) = delete;
    BudgetShare(const BudgetShare&) = delete;
    ~BudgetShare() {
        if (budget_) budget_->release(bytes_);
    }

    // Makes the share at least `bytes`. The difference is taken at once when it fits; otherwise
    // the share is given back and the whole waited for, so no holder waits while it holds (two
    // shares growing at once never wait on each other).
    void cover(std::uint64_t bytes);
    std::uint64_t bytes() const { return bytes_; }

private:
    ByteBudget* budget_ = nullptr;
    std::uint64_t bytes_ = 0;
};

}  // namespace kestil
