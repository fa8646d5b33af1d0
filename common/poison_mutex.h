// A mutex that remembers when a holder left it by an exception ("poisoned").
// Acquiring a poisoned mutex still succeeds; the guard reports the mark so the caller
// can give the lock back and fail with a text instead of crashing.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace kestil {

inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

template <class T>
class PoisonMutex {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)),
              lock_(std::move(other.lock_)),
              exceptions_at_entry_(other.exceptions_at_entry_),
              poisoned_(other.poisoned_) {}
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        ~Guard() { release(); }

        // True when a former holder poisoned the lock.
        bool poisoned() const { return poisoned_; }
        T& operator*() { return owner_->value_; }
        T* operator->() { return &owner_->value_; }
        // For condition-variable waits.
        std::unique_lock<std::mutex>& native() { return lock_; }

        // Gives the lock back now; marks it poisoned when released by stack unwinding
        // that started after the lock was taken.
        void release() {
            if (!owner_) return;
            if (std::uncaught_exceptions() > exceptions_at_entry_) owner_->poisoned_.store(true);
            lock_.unlock();
            owner_ = nullptr;
        }

    private:
        friend class PoisonMutex;
        Guard(PoisonMutex* owner, std::unique_lock<std::mutex> lock)
            : owner_(owner),
              lock_(std::move(lock)),
              exceptions_at_entry_(std::uncaught_exceptions()),
              poisoned_(owner->poisoned_.load()) {}
        PoisonMutex* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_at_entry_;
        bool poisoned_;
    };

    PoisonMutex() = default;
    explicit PoisonMutex(T value) : value_(std::move(value)) {}
    PoisonMutex(const PoisonMutex&) = delete;
    PoisonMutex& operator=(const PoisonMutex&) = delete;

    Guard lock() { return Guard(this, std::unique_lock<std::mutex>(mutex_)); }

    std::optional<Guard> try_lock() {
        std::unique_lock<std::mutex> l(mutex_, std::try_to_lock);
        if (!l.owns_lock()) return std::nullopt;
        return Guard(this, std::move(l));
    }

    bool is_poisoned() const { return poisoned_.load(); }
    // For holders that end abnormally without an exception, and for tests.
    void poison() { poisoned_.store(true); }

private:
    std::mutex mutex_;
    T value_{};
    std::atomic<bool> poisoned_{false};
};

struct Nothing {};
using PoisonLock = PoisonMutex<Nothing>;

// Gives a poisoned guard back and returns the shared text for it.
template <class G>
std::string poisoned_lock_message(G&& guard) {
    guard.release();
    return kPoisonedLockText;
}

}  // namespace kestil
