// Starting, ending and restarting face runs, and the three commands that drive them.
//
// At most one run thread is active: run_active is changed by an atomic exchange under the run-control
// lock. A request that finds a run active leaves run_requested set, and that run starts one more
// when it ends, unless detection is off, the user stopped recognition or the shutdown has begun.
#pragma once

#include <memory>
#include <vector>

#include "analysis/faces/run/face_runtime.h"
#include "common/result.h"

namespace kestil::faces {

inline constexpr const char* kShuttingDownText = "application is shutting down";

// Starts a run thread unless one is active, or unless the model files are missing and the user did
// not ask for the run (start_face_scan). Fails with "app.face_lock_unavailable" for a poisoned
// run-control lock, with "app.face_run_failed" during the shutdown or when the system refuses the
// thread (the status then says so and nothing is left marked running).
Status start_face_scan_run(const std::shared_ptr<FaceRuntime>& runtime);

// The run thread's body: the run, the remaining sidecars, the end status, the events, the restart.
// A run that fails because the models cannot serve says so in the status's "unavailable"; it also
// sets the status error only when the user asked for it (`by_user`).
void face_run_thread(const std::shared_ptr<FaceRuntime>& runtime, bool by_user);

// Copies the options; detection switched off stops the run for good, switched on starts one.
void apply_face_options(const std::shared_ptr<FaceRuntime>& runtime, const FaceOptionValues& options);

// The shutdown's signal: under the run-control lock (a poisoned one is used as it is) sets
// shutting_down, user_stopped and stop_requested.
void request_face_stop(FaceRuntime& runtime);

// Moves every started run thread out for the shutdown to join; fails with the poisoned-lock text.
Result<std::vector<ServiceThread>> take_run_threads(FaceRuntime& runtime);

// --- Commands ---

// Why the models cannot serve: a file missing from the model folder, or files that do not load (the
// first ask loads them once, a failure is remembered); none when they can.
std::optional<FaceUnavailable> face_models_unavailable(FaceRuntime& runtime);

// The status corrected for the page: available only when both model files are present and load,
// else "unavailable" says why (the run's own error, if any, stays as it is); counts from library.db
// when it can be read.
FaceStatus face_status_now(FaceRuntime& runtime);

// Refuses with "app.face_detection_disabled" when detection is off and with "app.face_run_failed"
// during the shutdown, changing nothing; else clears user_stopped, asks for a run and starts it.
Status start_face_scan(const std::shared_ptr<FaceRuntime>& runtime, bool detection_enabled);

// Sets stop_requested and user_stopped; the run notices at its next check.
void stop_face_scan(FaceRuntime& runtime);

}  // namespace kestil::faces
