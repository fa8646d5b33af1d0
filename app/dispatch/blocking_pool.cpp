// The blocking pool.
#include "app/dispatch/blocking_pool.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "common/diagnostic_line.h"

namespace kestil::app {

// A cap of 0 becomes 1, since no job could run without a thread.
BlockingPool::BlockingPool(std::size_t max_threads) : max_threads_(max_threads ? max_threads : 1) {}

BlockingPool::~BlockingPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Joined without the lock, which the workers need to drain the queue.
    for (auto& t : threads_) t.join();
}

bool BlockingPool::submit(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    if (stopping_) return false;
    jobs_.push_back(std::move(job));
    // Each idle worker takes one queued job; start another thread for the rest.
    if (idle_ < jobs_.size() && threads_.size() < max_threads_) {
        try {
            threads_.emplace_back([this] { worker(); });
        } catch (const std::system_error&) {
            // With no thread at all the accepted job would never run.
            if (threads_.empty()) {
                diagnostic_line("failed to spawn thread");
                std::abort();
            }
            // The existing threads take the job in turn.
        }
    }
    lock.unlock();
    wake_.notify_one();
    return true;
}

std::size_t BlockingPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

void BlockingPool::worker() {
    std::unique_lock lock(mutex_);
    while (true) {
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        --idle_;
        // Stopping alone does not end a worker; it leaves only once the queue is empty.
        if (jobs_.empty()) return;  // stopping, nothing left
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        // Runs unlocked, so a job may itself submit. An exception leaving it would terminate the
        // process.
        job();
        lock.lock();
    }
}

}  // namespace kestil::app
