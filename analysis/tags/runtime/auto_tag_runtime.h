// The holder of automatic tagging that the application keeps: the shared state and the
// handles of the threads the runtime starts (preparation and scans), for the shutdown
// to join. Releasing the holder stops the worker session: both stop flags are set and
// the running worker's process group is killed, so no worker outlives the application
// state; the threads are let go without a join.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "analysis/tags/runtime/auto_tag_runtime_state.h"
#include "common/poison_mutex.h"
#include "common/result.h"
#include "common/service_thread.h"

namespace kestil::tags {

class AutoTagRuntime {
public:
    explicit AutoTagRuntime(AutoTagRuntimeInit init);
    AutoTagRuntime(const AutoTagRuntime&) = delete;
    AutoTagRuntime& operator=(const AutoTagRuntime&) = delete;
    ~AutoTagRuntime();

    const std::shared_ptr<AutoTagRuntimeState>& state() const { return state_; }

    // The status as the page reads it: a copy, or the fallback when the lock is unusable.
    // Reads no file and checks nothing again.
    AutoTagStatus status();

    // Starts `body` on a thread of its own and records it for the shutdown; threads that
    // have ended are dropped from the record then, without a join. With the record's lock
    // unusable the thread runs untracked.
    void start_thread(std::function<void()> body);

    // The shutdown, in its order: the signal; the worker's group killed in place; the
    // thread handles taken (fails when their lock is unusable); the wait for all work.
    void signal_shutdown();
    void end_worker_in_place();
    Result<std::vector<ServiceThread>> take_threads();
    void wait_work_idle();

    // How many thread handles are recorded (for tests and diagnostics).
    std::size_t recorded_threads();

private:
    struct Tracked {
        ServiceThread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    std::shared_ptr<AutoTagRuntimeState> state_;
    PoisonMutex<std::vector<Tracked>> threads_;
};

}  // namespace kestil::tags
