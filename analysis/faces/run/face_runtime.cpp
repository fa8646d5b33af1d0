// The shared face runtime, its status and the batched sidecar write.
#include "analysis/faces/run/face_runtime.h"

#include <algorithm>
#include <thread>

#include "analysis/faces/face_file_analysis.h"
#include "analysis/faces/face_model_runtime.h"
#include "analysis/faces/people/face_sidecar_sync.h"
#include "analysis/faces/people/face_update_lock.h"
#include "common/i18n.h"

namespace kestil::faces {

// Supplies the runtime's replaceable tools, guards its shared status and writes face sidecars in
// batches. The status is read and changed only under its lock; when that lock is poisoned, changes
// and progress events are dropped and a copy comes back with default values. Photos whose sidecar
// could not be written wait in the unsynced list and join a later batch.
FaceRunTools face_run_tools() {
    FaceRunTools t;
    t.create_engine = [](const FaceModelPaths& paths) { return process_face_model_runtime().create_engine(paths); };
    t.check_models = [](const FaceModelPaths& paths) -> Result<void, FaceError> {
        // The files are checked on each call, so a file removed after the models were loaded is
        // still noticed.
        if (auto present = check_face_model_files(paths); !present) return present;
        FaceModelRuntime& models = process_face_model_runtime();
        // Only the first ask pays for a load. The engine made here is dropped, since the call
        // needs to know only whether creating it works.
        if (models.state() == FaceModelRuntime::State::NotLoaded) {
            auto engine = models.create_engine(paths);
            if (!engine) return face_err(std::move(engine).error());
            return {};
        }
        if (auto failure = models.remembered_failure()) return face_err(FaceError::other(*failure));
        return {};
    };
    t.analyze = [](const std::string& path, FaceEngine& engine) { return analyze_faces_in_file(path, engine); };
    t.now = [] { return SteadyClock::now(); };
    t.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    t.spawn = [](std::function<void()> body) { return ServiceThread(std::move(body)); };
    return t;
}

FaceRuntime::FaceRuntime(FaceRuntimeInit init)
    : assets_dir(std::move(init.assets_dir)),
      library_db(std::move(init.library_db)),
      tools(std::move(init.tools)),
      detection_enabled(init.options.detection_enabled),
      suggestions_enabled(init.options.suggestions_enabled),
      group_threshold(init.options.group_threshold),
      suggestion_threshold(init.options.suggestion_threshold),
      emit_(std::move(init.emit)) {}

void FaceRuntime::emit(std::string_view event, std::string payload_json) const {
    // The emitter may be empty, in which case events are dropped.
    if (emit_) emit_(event, std::move(payload_json));
}

void emit_face_progress(FaceRuntime& runtime) {
    auto status = runtime.status.lock();
    if (status.poisoned()) return;
    // The text is built and sent under the status lock, so no status change can fall between the
    // two.
    runtime.emit(kFaceProgressEvent, face_status_json(*status));
}

void update_face_status(FaceRuntime& runtime, const std::function<void(FaceStatus&)>& change) {
    auto status = runtime.status.lock();
    if (status.poisoned()) return;
    change(*status);
}

FaceStatus face_status_copy(FaceRuntime& runtime) {
    auto status = runtime.status.lock();
    if (status.poisoned()) return FaceStatus{};
    return *status;
}

void write_face_sidecars(FaceRuntime& runtime, std::vector<std::int64_t> batch, bool flush) {
    // One reading serves both the retry test and the new failure time.
    const auto now = runtime.tools.now();
    {
        auto unsynced = runtime.unsynced.lock();
        // Earlier failures join once the interval has passed, or at once on a flush. With an
        // interval of 30 s, a failure at 100 s is retried from 130 s on. They leave the list here
        // and return to it only if they fail again.
        if (!unsynced.poisoned() && !unsynced->failed.empty() &&
            (flush || now - unsynced->failed_at >= runtime.tools.sidecar_retry_interval)) {
            batch.insert(batch.end(), unsynced->failed.begin(), unsynced->failed.end());
            unsynced->failed.clear();
        }
    }
    if (batch.empty()) return;
    // An id can be both new and left from a failure. std::unique drops only neighbouring
    // duplicates, hence the sort: 7, 3, 7 becomes 3, 7.
    std::sort(batch.begin(), batch.end());
    batch.erase(std::unique(batch.begin(), batch.end()), batch.end());

    people::FaceSidecarSync done;
    {
        // The scope ends the hold before the unsynced lock is taken again, so the two are not held
        // together here.
        auto face_guard = people::face_update_lock().lock();
        if (face_guard.poisoned()) {
            done.error = people::face_lock_unavailable_error(std::move(face_guard));
            // Nothing was written, so the whole batch is kept for a retry.
            done.unwritten = batch;
        } else {
            done = people::sync_face_sidecars(runtime.library_db, batch);
        }
    }
    if (done.ok()) return;
    {
        auto unsynced = runtime.unsynced.lock();
        if (!unsynced.poisoned()) {
            unsynced->failed.insert(unsynced->failed.end(), done.unwritten.begin(), done.unwritten.end());
            // A new failure restarts the wait for every id in the list, older ones included.
            unsynced->failed_at = now;
        }
    }
    const auto text = i18n::LocalText::of("app.face_save_failed", {{"error", *done.error}});
    update_face_status(runtime, [&](FaceStatus& s) { s.error = text; });
}

}  // namespace kestil::faces
