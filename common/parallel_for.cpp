// The fork-join loop over a pool of kept threads. A grid reply makes about ten passes, each of
// which would otherwise start and join a dozen threads; kept threads answer in microseconds.
//
// Invariants: the caller always works on its own tasks, so a loop finishes even when every pool
// thread is busy (several loops at once, or a loop inside a task). A helper takes a loop only while
// the loop is open; the caller closes it and waits for the helpers inside it before returning, so
// no helper touches the loop's state or the task afterwards. Queued entries of a closed loop are
// dropped by the first thread that meets them.
#include "common/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace kestil {

namespace {

struct Loop {
    Loop(std::size_t n, const std::function<void(std::size_t)>& f) : tasks(n), task(f) {}
    const std::size_t tasks;
    const std::function<void(std::size_t)>& task;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;  // guards the fields below
    std::condition_variable idle;
    std::size_t helpers = 0;  // pool threads inside the loop
    bool closed = false;
    std::exception_ptr failure;

    // Takes tasks until none is left; the first exception stops this thread's share.
    void work() {
        try {
            for (std::size_t i = next++; i < tasks; i = next++) task(i);
        } catch (...) {
            std::lock_guard lock(mutex);
            if (!failure) failure = std::current_exception();
            next = tasks;
        }
    }
};

class Pool {
public:
    static Pool& shared() {
        // Never destroyed: threads of a static pool must not be joined while the process exits.
        static Pool* pool = new Pool(std::max(1u, std::thread::hardware_concurrency()) - 1);
        return *pool;
    }

    // Offers up to `helpers` threads to the loop; fewer when the pool has fewer.
    void offer(const std::shared_ptr<Loop>& loop, std::size_t helpers) {
        {
            std::lock_guard lock(mutex_);
            helpers = std::min(helpers, threads_.size());
            for (std::size_t i = 0; i < helpers; ++i) queue_.push_back(loop);
        }
        if (helpers == 1) wake_.notify_one();
        else if (helpers > 1) wake_.notify_all();
    }

private:
    explicit Pool(unsigned size) {
        for (unsigned i = 0; i < size; ++i) {
            try {
                threads_.emplace_back([this] { run(); });
            } catch (const std::system_error&) {
                break;  // fewer helpers; callers do the rest themselves
            }
        }
        for (auto& t : threads_) t.detach();
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !queue_.empty(); });
            std::shared_ptr<Loop> loop = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            bool entered = false;
            {
                std::lock_guard inner(loop->mutex);
                if (!loop->closed && loop->next.load() < loop->tasks) {
                    ++loop->helpers;
                    entered = true;
                }
            }
            if (entered) {
                loop->work();
                std::lock_guard inner(loop->mutex);
                if (--loop->helpers == 0) loop->idle.notify_all();
            }
            loop.reset();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Loop>> queue_;
    std::vector<std::thread> threads_;
};

}  // namespace

void parallel_for(std::size_t tasks, std::size_t threads, const std::function<void(std::size_t)>& task) {
    if (tasks == 0) return;
    const std::size_t helpers = std::min(tasks, std::max<std::size_t>(threads, 1)) - 1;
    if (helpers == 0) {
        for (std::size_t i = 0; i < tasks; ++i) task(i);
        return;
    }
    auto loop = std::make_shared<Loop>(tasks, task);
    Pool::shared().offer(loop, helpers);
    loop->work();
    std::unique_lock lock(loop->mutex);
    loop->closed = true;
    loop->idle.wait(lock, [&] { return loop->helpers == 0; });
    if (loop->failure) std::rethrow_exception(loop->failure);
}

std::size_t listing_threads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores * 3 / 4, 1, 12);
}

}  // namespace kestil
