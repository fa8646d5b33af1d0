// Threads for the async commands' blocking work. Grows on demand up to a cap, so a
// few slow commands never hold up the others; jobs beyond the cap wait their turn.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kestil::app {

class BlockingPool {
public:
    explicit BlockingPool(std::size_t max_threads = 64);
    // Runs every job already queued, then joins the threads.
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // False when the pool is stopping; the job then does not run.
    bool submit(std::function<void()> job);

    std::size_t thread_count() const;

private:
    void worker();

    const std::size_t max_threads_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace kestil::app
