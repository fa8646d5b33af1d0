// The shared state of face recognition: one FaceRuntime per process, created by the set-up and shared
// by reference counting between the application state, the run threads and the scanner.
//
// Flags and option copies are atomics, written and read without a lock. Locks, in the order they
// may be taken: the run-control lock (starts and the shutdown signal), the face update lock
// (people/face_update_lock.h), the library writer lock, the status lock (the process-wide ones
// among them: userdata/lock_order.h). The run_threads lock is taken alone or under the run-control
// lock (a start records its thread); the unsynced-sidecar lock is taken alone. "face-progress" is
// sent holding only the status lock, so events leave in the order the status changed and never
// while a writer waits.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/faces/face_analysis.h"
#include "analysis/faces/face_model_files.h"
#include "analysis/faces/run/face_status.h"
#include "common/poison_mutex.h"
#include "common/service_thread.h"

namespace kestil::faces {

// Sends one event with its compact JSON payload to every window; a lost event is not reported.
using FaceEventSender = std::function<void(std::string_view event, std::string payload_json)>;

inline constexpr std::string_view kFaceProgressEvent = "face-progress";
inline constexpr std::string_view kPeopleChangedEvent = "people-changed";
inline constexpr std::string_view kLibraryChangedEvent = "library-changed";

// The face options the runtime keeps copies of.
struct FaceOptionValues {
    bool detection_enabled = true;
    bool suggestions_enabled = true;
    std::uint8_t group_threshold = 75;
    std::uint8_t suggestion_threshold = 85;
};

using SteadyClock = std::chrono::steady_clock;

// What a run works with; face_run_tools() gives the real ones, tests their own.
struct FaceRunTools {
    // The engine of one run (the process's model runtime remembers a failed first load).
    std::function<FaceResult<FaceEngine>(const FaceModelPaths&)> create_engine;
    // Whether the models can serve: both files present, and loaded without a failure; the process's
    // model runtime loads them on the first ask.
    std::function<Result<void, FaceError>(const FaceModelPaths&)> check_models;
    std::function<FaceResult<std::vector<DetectedFace>>(const std::string& path, FaceEngine&)> analyze;
    // Thumbnail jobs queued or being built; empty: there is no thumbnail service.
    std::function<std::uint64_t()> pending_thumbnails;
    std::function<SteadyClock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    // Starts a run thread; throws what std::thread throws when the system refuses.
    std::function<ServiceThread(std::function<void()>)> spawn;
    std::chrono::milliseconds thumbnail_poll{150};
    // How long the run lets queued thumbnails go first before it analyses anyway (a paused or
    // endlessly refilled thumbnail queue must not hold faces back for ever).
    std::chrono::milliseconds thumbnail_wait_limit{std::chrono::seconds(30)};
    // How often a batch retries sidecars that could not be written.
    std::chrono::milliseconds sidecar_retry_interval{std::chrono::seconds(30)};
};

FaceRunTools face_run_tools();

struct FaceRuntimeInit {
    std::string assets_dir;
    std::string library_db;
    FaceOptionValues options;
    FaceEventSender emit;  // empty: events go nowhere
    FaceRunTools tools = face_run_tools();
};

// A started run thread and whether its body has returned.
struct RunThread {
    ServiceThread thread;
    std::shared_ptr<std::atomic<bool>> finished;
};

// Photos whose faces are saved but whose sidecar entries are not written yet, and when a write last
// failed (retries wait for FaceRunTools::sidecar_retry_interval after it).
struct UnsyncedSidecars {
    std::vector<std::int64_t> failed;
    SteadyClock::time_point failed_at{};
};

class FaceRuntime {
public:
    explicit FaceRuntime(FaceRuntimeInit init);
    FaceRuntime(const FaceRuntime&) = delete;
    FaceRuntime& operator=(const FaceRuntime&) = delete;

    const std::string assets_dir;
    const std::string library_db;
    const FaceRunTools tools;

    std::atomic<bool> run_active{false};      // a run thread is active
    std::atomic<bool> stop_requested{false};  // the active run stops at its next check
    std::atomic<bool> shutting_down{false};   // never cleared
    std::atomic<bool> user_stopped{false};    // no automatic run, no restart at the end of a run
    std::atomic<bool> run_requested{false};   // a run is wanted; the end of a run starts one more
    std::atomic<bool> user_asked{false};      // the user asked for the run that starts next
    std::atomic<bool> detection_enabled;
    std::atomic<bool> suggestions_enabled;
    std::atomic<std::uint8_t> group_threshold;
    std::atomic<std::uint8_t> suggestion_threshold;

    PoisonMutex<FaceStatus> status;
    PoisonLock run_control;
    PoisonMutex<std::vector<RunThread>> run_threads;
    PoisonMutex<UnsyncedSidecars> unsynced;

    // Sends an event; nothing when there is no sender.
    void emit(std::string_view event, std::string payload_json) const;

private:
    FaceEventSender emit_;
};

// Sends "face-progress" with the status, holding the status lock; a poisoned lock sends nothing.
void emit_face_progress(FaceRuntime& runtime);

// Changes the status under its lock; a poisoned lock changes nothing.
void update_face_status(FaceRuntime& runtime, const std::function<void(FaceStatus&)>& change);

// A copy of the status; the empty status when its lock is poisoned.
FaceStatus face_status_copy(FaceRuntime& runtime);

// The run's batch write of saved photos into their sidecars, under the face update lock. Photos whose
// sidecar cannot be written stay in the runtime for the next sync (retried after the retry interval,
// or at once with `flush`, as the end of a run does); the failure becomes the status error
// "app.face_save_failed". An empty batch with nothing to retry takes no lock.
void write_face_sidecars(FaceRuntime& runtime, std::vector<std::int64_t> batch, bool flush = false);

}  // namespace kestil::faces
