// Run threads and the commands over them.
#include "analysis/faces/run/face_run_control.h"

#include <algorithm>
#include <exception>

#include "analysis/faces/face_model_runtime.h"
#include "analysis/faces/people/face_listing.h"
#include "analysis/faces/run/face_scan_run.h"
#include "common/i18n.h"

namespace kestil::faces {

namespace {

// Drives face runs through atomic flags and a list of thread handles. The commands set flags and
// call start_face_scan_run, which claims run_active and spawns a thread on face_run_thread. That
// thread scans, writes sidecars, publishes the end status and, if another run was requested
// meanwhile, calls start_face_scan_run again. Handles stay in run_threads until a later start
// joins the finished ones or the shutdown takes them all.
std::string run_failed(const std::string& error) { return i18n::tr("app.face_run_failed", {{"error", error}}); }

i18n::LocalText run_failed_text(i18n::LocalText error) {
    return i18n::LocalText::of("app.face_run_failed", {{"error", std::move(error)}});
}

bool model_files_present(const FaceRuntime& rt) {
    return check_face_model_files(face_model_paths(rt.assets_dir)).ok();
}

void mark_not_running(FaceRuntime& rt) {
    rt.run_active.store(false);
    update_face_status(rt, [](FaceStatus& s) {
        s.running = false;
        s.waiting.reset();
    });
}

void refresh_counts(FaceRuntime& rt) {
    // When the counts cannot be read, the status keeps its previous ones.
    auto counts = people::query_face_scan_counts(rt.library_db);
    if (!counts) return;
    update_face_status(rt, [&](FaceStatus& s) { take_counts(s, *counts); });
}

// Keeps the handles of threads still running, joining the finished ones.
void add_run_thread(FaceRuntime& rt, RunThread thread) {
    auto list = rt.run_threads.lock();
    if (list.poisoned()) {
        list.release();
        return;  // the thread runs detached; the shutdown cannot wait for it
    }
    // Running threads go to the front and finished ones to the back, so a join waits only for a
    // thread's last few instructions. A run that restarts gets here on its own thread with its
    // flag still false, so it never joins itself.
    auto finished = std::partition(list->begin(), list->end(), [](const RunThread& t) { return !t.finished->load(); });
    for (auto it = finished; it != list->end(); ++it) (void)it->thread.join();
    list->erase(finished, list->end());
    list->push_back(std::move(thread));
}

}  // namespace

Status start_face_scan_run(const std::shared_ptr<FaceRuntime>& runtime) {
    FaceRuntime& rt = *runtime;
    // Held until the new thread's handle has been handed to add_run_thread. request_face_stop
    // takes the same lock, so a start either sees shutting_down and refuses, or is past the
    // handover before the shutdown's signal is set.
    auto control = rt.run_control.lock();
    if (control.poisoned()) {
        control.release();
        return err(i18n::tr("app.face_lock_unavailable"));
    }
    if (rt.shutting_down.load()) return err(run_failed(kShuttingDownText));
    // Without the model files a run can only fail: none starts by itself, and the status says why
    // recognition is not available without an error (a run the user asks for still reports one).
    if (!rt.user_asked.load() && !model_files_present(rt)) return {};
    // When a run is already active, this returns success and leaves user_asked and run_requested
    // as they are, for the run that follows.
    if (rt.run_active.exchange(true)) return {};
    // Taking the flag here ties the user's request to this run; a later automatic run does not
    // inherit it.
    const bool by_user = rt.user_asked.exchange(false);
    // Cleared only after run_active is claimed, so a request that arrives from now on sets it
    // again and leads to another run.
    rt.run_requested.store(false);
    // A stop meant for an earlier run may still be set and would end this one too.
    rt.stop_requested.store(false);
    update_face_status(rt, [](FaceStatus& s) {
        s.running = true;
        s.error.reset();
    });
    emit_face_progress(rt);

    // Shared by the thread, which sets it as its last step, and by the list entry, which
    // add_run_thread reads to see whether a join would wait.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    ServiceThread thread;
    try {
        // The lambda holds its own shared_ptr, so the runtime outlives the thread even if every
        // other owner lets go.
        thread = rt.tools.spawn([runtime, finished, by_user] {
            try {
                face_run_thread(runtime, by_user);
            } catch (...) {
                mark_not_running(*runtime);
                finished->store(true);
                throw;  // the shutdown reports the thread as failed
            }
            finished->store(true);
        });
    } catch (const std::exception& e) {
        const std::string text = run_failed(e.what());
        // No thread exists to release the claim on run_active, so it is undone here; otherwise
        // every later start would return early.
        mark_not_running(rt);
        update_face_status(rt, [&](FaceStatus& s) { s.error = run_failed_text(std::string(e.what())); });
        emit_face_progress(rt);
        return err(text);
    }
    add_run_thread(rt, RunThread{std::move(thread), std::move(finished)});
    return {};
}

void face_run_thread(const std::shared_ptr<FaceRuntime>& runtime, bool by_user) {
    FaceRuntime& rt = *runtime;
    std::vector<std::int64_t> processed;
    auto result = face_scan_run(rt, processed);
    // Runs whether or not the scan failed: processed is filled by reference, so photos finished
    // before an error still get their sidecars. The flush also retries writes that failed earlier,
    // without waiting for the retry interval.
    write_face_sidecars(rt, std::move(processed), true);
    if (!result) {
        // Models that cannot serve are a state of the installation, told as such; only a run the
        // user asked for reports them as its error too.
        auto unavailable = face_models_unavailable(rt);
        // An automatic run with missing models gives false, so only "unavailable" is set; the same
        // run asked for by the user, or any failure with usable models, gives true.
        const bool report = by_user || !unavailable;
        const auto text = run_failed_text(result.error().full_local_text());
        update_face_status(rt, [&](FaceStatus& s) {
            s.available = false;
            s.unavailable = unavailable;
            if (report) s.error = text;
        });
    }
    refresh_counts(rt);
    // Must come before the restart below, which would otherwise find run_active still set and
    // start nothing.
    mark_not_running(rt);
    emit_face_progress(rt);
    rt.emit(kPeopleChangedEvent, "true");
    rt.emit(kLibraryChangedEvent, "true");
    if (rt.run_requested.load() && rt.detection_enabled.load() && !rt.user_stopped.load() && !rt.shutting_down.load())
        (void)start_face_scan_run(runtime);
}

void apply_face_options(const std::shared_ptr<FaceRuntime>& runtime, const FaceOptionValues& options) {
    FaceRuntime& rt = *runtime;
    rt.group_threshold.store(options.group_threshold);
    rt.suggestion_threshold.store(options.suggestion_threshold);
    rt.suggestions_enabled.store(options.suggestions_enabled);
    // The exchange yields the previous value, so a run starts only on the change from off to on;
    // saving the options again with detection on just updates the values.
    const bool was_on = rt.detection_enabled.exchange(options.detection_enabled);
    if (!options.detection_enabled) {
        rt.user_stopped.store(true);
        rt.stop_requested.store(true);
    } else if (!was_on) {
        rt.user_stopped.store(false);
        (void)start_face_scan_run(runtime);
    }
}

void request_face_stop(FaceRuntime& rt) {
    auto control = rt.run_control.lock();  // a poisoned lock is used as it is
    rt.shutting_down.store(true);
    rt.user_stopped.store(true);
    rt.stop_requested.store(true);
}

Result<std::vector<ServiceThread>> take_run_threads(FaceRuntime& rt) {
    auto list = rt.run_threads.lock();
    if (list.poisoned()) return err(kPoisonedLockText);
    std::vector<ServiceThread> out;
    out.reserve(list->size());
    // The handles are moved out and the list emptied, so each thread has one owner and the joins
    // happen after this lock is released.
    for (auto& t : *list) out.push_back(std::move(t.thread));
    list->clear();
    return out;
}

std::optional<FaceUnavailable> face_models_unavailable(FaceRuntime& rt) {
    const FaceModelPaths paths = face_model_paths(rt.assets_dir);
    // Presence is tested first, so absent files are reported as missing and not as unusable.
    if (!check_face_model_files(paths)) return FaceUnavailable{kModelsMissing, paths.model_dir, std::nullopt};
    if (auto usable = rt.tools.check_models(paths); !usable)
        return FaceUnavailable{kModelsUnusable, paths.model_dir, usable.error().full_local_text()};
    return std::nullopt;
}

FaceStatus face_status_now(FaceRuntime& rt) {
    // The corrections below go into this copy; the shared status is not changed.
    FaceStatus status = face_status_copy(rt);
    status.unavailable = face_models_unavailable(rt);
    status.available = !status.unavailable.has_value();
    if (auto counts = people::query_face_scan_counts(rt.library_db)) take_counts(status, *counts);
    return status;
}

Status start_face_scan(const std::shared_ptr<FaceRuntime>& runtime, bool detection_enabled) {
    if (!detection_enabled) return err(i18n::tr("app.face_detection_disabled"));
    if (runtime->shutting_down.load()) return err(run_failed(kShuttingDownText));
    runtime->user_stopped.store(false);
    // Both flags are set before the start so that they survive when a run is active: that run then
    // starts another when it ends, and the new one counts as asked for by the user.
    runtime->run_requested.store(true);
    runtime->user_asked.store(true);
    return start_face_scan_run(runtime);
}

void stop_face_scan(FaceRuntime& rt) {
    rt.stop_requested.store(true);
    // Read when the run ends, so that a request still pending does not start the next run.
    rt.user_stopped.store(true);
}

}  // namespace kestil::faces
