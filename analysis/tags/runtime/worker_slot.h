// The runtime's one child process: registering it in `current_process` (refused once a
// stop or the shutdown has been decided), ending it with its whole process group, and
// waiting for it to exit. Only the thread that owns the slot's content reaps a child.
//
// Lock order: worker_state_lock before current_process; only the registration holds both.
// end_current_process holds current_process only while it takes the child out; the kill
// and the wait run after the lock is released.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "analysis/tags/runtime/auto_tag_runtime_state.h"
#include "common/result.h"
#include "platform/process/piped_child.h"

namespace kestil::tags {

inline constexpr const char* kSetupCancelled = "setup_cancelled";
inline constexpr const char* kWorkerStateLockFailed = "auto_tag_worker_state_lock_failed";

// Puts `child` into the slot. After a stop or during the shutdown the child is ended at
// once ("setup_cancelled"); a poisoned lock ends it too ("auto_tag_worker_state_lock_failed").
// An earlier child still in the slot is ended and reaped first.
Status register_current_process(AutoTagRuntimeState& state, platform::PipedChild child);

// Ends one child and everything in its process group; a child that has already exited is
// only reaped (which also takes its group's leftovers).
void end_process_tree(platform::PipedChild& child);

// Takes the child out of the slot (an empty slot or a poisoned lock: nothing to do), ends
// its process group and waits for it.
void end_current_process(AutoTagRuntimeState& state);

// For the shutdown and the release of the runtime: under the slot's lock (skipped when it
// is poisoned) the registered child's group is killed, the child staying in the slot for
// its owner.
void end_current_process_in_place(AutoTagRuntimeState& state);

// Every 50 ms: a registered child that has exited is taken out and its exit code returned.
// Once `limit` has passed or a stop is requested, the child is ended and nothing returned.
std::optional<std::uint32_t> wait_current_process_exit(AutoTagRuntimeState& state, std::chrono::milliseconds limit);

}  // namespace kestil::tags
