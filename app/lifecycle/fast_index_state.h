// The lifecycle of the fast index as the application sees it: the registered helper
// session, the flags around it, the warm-up threads and the enable operations in
// progress. Starting the helper, its protocol and the warm-up work belong to the fast
// index itself; this record is where they meet the orderly shutdown.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/poison_mutex.h"
#include "common/result.h"
#include "common/service_thread.h"

namespace kestil::app {

inline constexpr const char* kFastIndexLifecyclePoisoned = "fast-index lifecycle lock poisoned";
inline constexpr const char* kAppShuttingDown = "application is shutting down";

// A helper session. Dropping it closes it: a live helper is asked to stop, waited for
// up to 3 s, then terminated (its whole process group) and waited for up to 1 s more.
class FastIndexSession {
public:
    virtual ~FastIndexSession() = default;
    virtual bool helper_live() const = 0;
    // When live: clears the mark, terminates the helper with exit code 1 and waits for it
    // up to 1 s. A failure is ignored.
    virtual void kill_helper() = 0;
};

using SharedFastIndexSession = std::shared_ptr<PoisonMutex<std::unique_ptr<FastIndexSession>>>;

struct FastIndexLifecycle {
    bool enabled = false;
    bool enabling = false;
    bool shutting_down = false;  // set once by the shutdown, never cleared
};

struct FastIndexState {
    PoisonMutex<FastIndexLifecycle> lifecycle;
    // `enabled` as the status reply reads it without the lock; written under `lifecycle`.
    std::atomic<bool> enabled{false};
    // Work started under an older value treats its session as gone.
    std::atomic<std::uint64_t> generation{0};
    PoisonMutex<SharedFastIndexSession> session;
    PoisonMutex<std::set<std::string>> small_roots;
    PoisonMutex<std::vector<ServiceThread>> warmup_threads;
    // Enable operations in progress; each one's guard lowers it and wakes `enable_done`.
    PoisonMutex<std::uint64_t> enable_count{0};
    std::condition_variable enable_done;
};

// Takes ownership of `session`; whenever the call fails the session has been closed
// before it returns. Errors: kFastIndexLifecyclePoisoned, kAppShuttingDown (the helper
// is terminated first), or "app.fast_index_status_unavailable" for the other locks.
Status register_fast_index_session(FastIndexState& state, std::unique_ptr<FastIndexSession> session);

// Sets shutting_down, clears enabled, advances the generation. A poisoned lock is used
// as it is.
void mark_fast_index_shutting_down(FastIndexState& state);

}  // namespace kestil::app
