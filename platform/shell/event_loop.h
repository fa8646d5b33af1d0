// The thread that owns the windows and runs the application's hooks. Other threads
// hand it work with post(); the desktop form is the GTK main loop, the serve form a
// plain task queue on the main thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kestil::shell {

class EventLoop {
public:
    virtual ~EventLoop() = default;
    // Queues `task` for the loop thread; false (and the task dropped) once the loop has ended.
    virtual bool post(std::function<void()> task) = 0;
    virtual bool on_loop_thread() const = 0;
    // Runs until quit(); returns the code given to quit(). Tasks still queued then are dropped.
    virtual int run() = 0;
    // Ends run() after the task in progress; the first code wins.
    virtual void quit(int code) = 0;
};

class PlainLoop final : public EventLoop {
public:
    PlainLoop();
    bool post(std::function<void()> task) override;
    bool on_loop_thread() const override;
    int run() override;
    void quit(int code) override;

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::atomic<std::thread::id> owner_;
    bool quitting_ = false;
    bool ended_ = false;
    int code_ = 0;
};

}  // namespace kestil::shell
