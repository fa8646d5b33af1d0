// The lifecycle of the fast index as the application sees it: the registered helper
// session, the flags around it, the warm-up threads and the enable operations in
// progress. Starting the helper, its protocol and the warm-up work belong to the fast
// index itself; this record is where they meet the orderly shutdown.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/poison_mutex.h"
#include "common/result.h"
#include "common/service_thread.h"
#include "indexer/scan/scan_entry.h"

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
    // The helper's candidates under `root`; the caller holds the session's lock.
    virtual Result<scan::CandidateList> enumerate(const std::string& root) = 0;
};

// Starts and greets a helper; the error is the start's text.
using FastIndexSessionStarter = std::function<Result<std::unique_ptr<FastIndexSession>>()>;

using SharedFastIndexSession = std::shared_ptr<PoisonMutex<std::unique_ptr<FastIndexSession>>>;

struct FastIndexLifecycle {
    bool enabled = false;
    bool shutting_down = false;  // set once by the shutdown, never cleared
};

struct FastIndexState {
    PoisonMutex<FastIndexLifecycle> lifecycle;
    // `enabled` as the status reply reads it without the lock; written under `lifecycle`.
    std::atomic<bool> enabled{false};
    // Work started under an older value treats its session as gone.
    std::atomic<std::uint64_t> generation{0};
    // True while a set_fast_index_enabled request is carried out; taken by exchange.
    std::atomic<bool> enabling{false};
    PoisonMutex<SharedFastIndexSession> session;
    // The small roots (emptied by every registration) and how each volume's last enumeration
    // through the helper went (its outcomes, emptied by disabling).
    scan::EnumerationMemory memory;
    // The text the page shows about the fast index; none at start.
    PoisonMutex<std::optional<std::string>> message;
    PoisonMutex<std::vector<ServiceThread>> warmup_threads;
    // Enable operations in progress; each one's guard lowers it and wakes `enable_done`.
    PoisonMutex<std::uint64_t> enable_count{0};
    std::condition_variable enable_done;
    // How sessions are started; the set-up sets it. Empty: enabling fails.
    FastIndexSessionStarter start_session;
};

// Takes ownership of `session`; whenever the call fails the session has been closed
// before it returns. Empties the small roots (the volume outcomes of older sessions are
// told apart by their generation). Errors:
// kFastIndexLifecyclePoisoned, kAppShuttingDown (the helper is terminated first), or
// "app.fast_index_status_unavailable" for the other locks.
Status register_fast_index_session(FastIndexState& state, std::unique_ptr<FastIndexSession> session);

// Sets shutting_down, clears enabled, advances the generation. A poisoned lock is used
// as it is.
void mark_fast_index_shutting_down(FastIndexState& state);

}  // namespace kestil::app
