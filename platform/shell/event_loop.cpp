// The plain task loop of serve mode.
#include "platform/shell/event_loop.h"

namespace kestil::shell {

// Runs queued tasks one at a time on the thread that called run(). post() and quit() change the
// shared state under the mutex and then wake that thread, which checks for quitting before it
// takes the next task. When the loop ends, tasks left in the queue are destroyed without being
// run.
PlainLoop::PlainLoop() : owner_(std::this_thread::get_id()) {}

bool PlainLoop::post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> l(mutex_);
        if (ended_) return false;
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
    return true;
}

bool PlainLoop::on_loop_thread() const { return std::this_thread::get_id() == owner_.load(); }

int PlainLoop::run() {
    owner_ = std::this_thread::get_id();
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> l(mutex_);
            wake_.wait(l, [&] { return quitting_ || !tasks_.empty(); });
            if (quitting_) break;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Runs unlocked, so a task may itself call post() or quit().
        task();
    }
    std::deque<std::function<void()>> dropped;
    int code;
    {
        std::lock_guard<std::mutex> l(mutex_);
        // From here post() refuses tasks, so none can slip in behind the swap.
        ended_ = true;
        dropped.swap(tasks_);
        code = code_;
    }
    dropped.clear();  // outside the lock: dropping a task may wake a waiter
    return code;
}

void PlainLoop::quit(int code) {
    {
        std::lock_guard<std::mutex> l(mutex_);
        if (!quitting_) code_ = code;
        quitting_ = true;
    }
    wake_.notify_one();
}

}  // namespace kestil::shell
