// The orderly shutdown: a close or exit request starts one run at a time on a thread
// of its own; the run stops every background service in a fixed order, waits for the
// photo change in flight, lets the thumbnail writer store what it has, ends helper
// processes, then exits with 0 (or hands over to a waiting update installation). A
// failed stage leaves the application open in phase error; the next request runs again.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/data_dir.h"
#include "app/core/app_handle.h"
#include "app/core/media_write_gate.h"
#include "app/core/service_records.h"

namespace kestil::app {

// What a run uses besides the service records; every member has a production default.
struct ShutdownSeams {
    EnvLookup env = process_env;  // ORMELA_SHUTDOWN_TIMING, read at the start of each run
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    std::function<void(const std::string&)> line;  // empty: the standard error stream
    std::function<void()> stop_media_processes;    // empty: the ffmpeg runner's registry
    std::function<void()> wait_media_processes;    // empty: the ffmpeg runner's registry
    MediaWriteGate* write_gate = nullptr;                // null: the application's media write gate
    // A stage still waiting after this long says so on the standard error stream (and
    // again at every further multiple), so a thread that cannot end is never silent.
    std::chrono::milliseconds stall_notice_every{5000};
    // Called last on the shutdown thread, after the exit request or hand-over.
    std::function<void()> run_ended;
};

// `records` null (no application state yet), a completed shutdown or a run in progress:
// nothing happens. Otherwise clears accepting_work, publishes phase stopping and starts
// the run on a detached thread with its own copies of the records.
void start_shutdown(const ServiceRecords* records, const AppHandle& app, std::shared_ptr<const ShutdownSeams> seams);

// The run itself (the body of the shutdown thread); exposed for tests.
void shutdown_thread_main(ServiceRecords records, AppHandle app, std::shared_ptr<const ShutdownSeams> seams);

// Takes the handle out of the slot and joins it. None when the slot was empty or the
// thread ended normally; the poisoned-lock text (handle left in place); or
// "<name> thread panicked".
std::optional<std::string> join_service_thread(ThreadSlot& slot, const std::string& name);

}  // namespace kestil::app
