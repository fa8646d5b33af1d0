// Starting a shutdown run and the run's stages, in their fixed order.
#include "app/lifecycle/shutdown.h"

#include <cstdio>

#include "app/events/emit.h"
#include "app/lifecycle/stage_clock.h"
#include "common/diagnostic_line.h"
#include "common/i18n.h"
#include "media/video/ffmpeg_runner.h"

namespace kestil::app {

std::optional<std::string> join_service_thread(ThreadSlot& slot, const std::string& name) {
    ServiceThread thread;
    {
        auto guard = slot.lock();
        if (guard.poisoned()) return std::string(kPoisonedLockText);
        thread = std::move(*guard);
    }
    if (auto joined = thread.join(); !joined) return name + " thread panicked";
    return std::nullopt;
}

namespace {

using Errors = std::vector<std::string>;

// Joins in list order; returns how many ended abnormally (their fault is dropped).
std::size_t join_all(std::vector<ServiceThread>& threads) {
    std::size_t failed = 0;
    for (auto& t : threads)
        if (!t.join()) ++failed;
    return failed;
}

void signal_stage(ServiceRecords& r, const ShutdownSeams& seams) {
    if (r.scan_requests) {
        // A scan request being admitted now is sent before the Stop below; none follows it.
        auto admission = r.scan_requests->scan_request_lock.lock();  // a poisoned lock is used as it is
        r.accepting_work->store(false);
    } else {
        r.accepting_work->store(false);
    }
    stop_import_gate(*r.pause_status_lock, *r.import_pause_gate);
    if (r.thumbnails) r.thumbnails->stop();
    if (r.faces) r.faces->request_stop();
    if (r.auto_tags) r.auto_tags->signal_shutdown();
    mark_fast_index_shutting_down(*r.fast_index);
    // Running ffmpeg processes see the flag at their next poll and are killed with their
    // whole process group; none starts from now on.
    if (seams.stop_media_processes) seams.stop_media_processes();
    else video::request_media_process_shutdown();
    r.governor_stop->store(true);
    auto sender = r.scanner_sender_shared->lock();
    if (!sender.poisoned()) (void)sender->send(scan::Stop{});  // the scanner may be gone already
}

// The scanner's join, then the watcher and the debouncer, which the scanner used until it
// ended. A scanner left unjoined (its slot's lock poisoned) may still use them: they stay.
void scanner_stage(ServiceRecords& r, Errors& errors) {
    const bool still_held = r.scanner_thread->is_poisoned();
    if (auto failed = join_service_thread(*r.scanner_thread, "scanner")) errors.push_back(std::move(*failed));
    if (still_held || !r.scan_watching) return;
    r.scan_watching->stop();
}

void face_stage(ServiceRecords& r, Errors& errors) {
    if (!r.faces) return;
    r.faces->request_stop();
    auto threads = r.faces->take_worker_threads();
    if (!threads) {
        errors.push_back(kPoisonedLockText);
        return;
    }
    if (join_all(*threads) > 0) errors.push_back(i18n::tr("app.face_run_failed", {{"error", "face worker panicked"}}));
}

void auto_tag_stage(ServiceRecords& r, Errors& errors) {
    if (!r.auto_tags) return;
    r.auto_tags->signal_shutdown();
    r.auto_tags->kill_worker_process();
    auto threads = r.auto_tags->take_worker_threads();
    if (!threads) {
        errors.push_back(i18n::tr("autoTags.stateUnavailable"));
        return;
    }
    const std::size_t failed = join_all(*threads);
    r.auto_tags->wait_searches_idle();
    if (failed > 0) errors.push_back(i18n::tr("autoTags.genericFailure"));
}

void fast_index_stage(FastIndexState& f, Errors& errors) {
    mark_fast_index_shutting_down(f);
    {
        auto count = f.enable_count.lock();
        if (count.poisoned()) {
            errors.push_back(kPoisonedLockText);
            return;
        }
        f.enable_done.wait(count.native(), [&] { return *count == 0 || f.enable_count.is_poisoned(); });
        if (f.enable_count.is_poisoned()) {
            errors.push_back(kPoisonedLockText);
            return;
        }
    }
    std::vector<ServiceThread> warmups;
    {
        auto list = f.warmup_threads.lock();
        if (list.poisoned()) {
            errors.push_back(kPoisonedLockText);
            return;
        }
        warmups = std::move(*list);
        list->clear();
    }
    const std::size_t failed = join_all(warmups);
    SharedFastIndexSession session;
    {
        auto slot = f.session.lock();
        if (slot.poisoned()) {
            errors.push_back(kPoisonedLockText);
            return;
        }
        session = std::move(*slot);
    }
    if (session) {
        auto held = session->lock();
        if (held.poisoned()) {
            errors.push_back(kPoisonedLockText);
            return;
        }
        if (*held) (*held)->kill_helper();
        held.release();
        session.reset();  // the last reference closes the session
    }
    if (failed > 0) errors.push_back("fast-index warmup thread panicked");
}

std::string join_texts(const Errors& errors) {
    std::string out;
    for (const auto& e : errors) {
        if (!out.empty()) out += "; ";
        out += e;
    }
    return out;
}

}  // namespace

namespace {

void run_stages(ServiceRecords& r, AppHandle& app, const ShutdownSeams& seams) {
    auto line = seams.line ? seams.line : [](const std::string& text) { diagnostic_line(text); };
    const bool timing = seams.env("ORMELA_SHUTDOWN_TIMING").has_value();
    StageClock clock(timing, seams.now, line, seams.stall_notice_every);
    ShutdownState& sd = *r.shutdown;

    clock.begin("signal");
    signal_stage(r, seams);
    clock.end();

    Errors errors;
    auto add = [&](std::optional<std::string> e) {
        if (e) errors.push_back(std::move(*e));
    };
    clock.begin("resource monitor join");
    add(join_service_thread(*r.governor_thread, "resource monitor"));
    clock.end();

    clock.begin("scanner join");
    scanner_stage(r, errors);
    clock.end();

    clock.begin("face workers");
    face_stage(r, errors);
    clock.end();

    clock.begin("auto-tag workers");
    auto_tag_stage(r, errors);
    clock.end();

    set_shutdown_status(sd.status, ShutdownPhase::Saving, std::nullopt);
    clock.begin("metadata queue drain");
    wait_media_write_gate(seams.write_gate ? *seams.write_gate : *r.media_write_gate);
    r.duplicate_actions->close_and_wait();
    clock.end();
    (void)emit_shutdown_progress(*app.events, shutdown_status_snapshot(sd.status));

    clock.begin("thumbnail writer and workers");
    if (r.thumbnails) add(r.thumbnails->shutdown());
    clock.end();

    clock.begin("media processes");
    if (seams.wait_media_processes) seams.wait_media_processes();
    else video::wait_media_processes_idle();
    clock.end();

    clock.begin("fast-index workers");
    fast_index_stage(*r.fast_index, errors);
    clock.end();

    {
        auto sender = r.scanner_sender_shared->lock();
        if (!sender.poisoned()) *sender = scan::ScannerSender();
    }
    ShutdownStatus final_status;
    if (errors.empty()) {
        sd.completed.store(true);
        final_status.phase = ShutdownPhase::Finished;
    } else {
        final_status.phase = ShutdownPhase::Error;
        const std::string joined = join_texts(errors);
        final_status.message = i18n::tr("app.shutdown_failed", {{"error", joined}});
        // The catalogue's texts do not show the details; keep them for whoever reads the log.
        line("[shutdown] stages failed: " + joined);
    }
    set_shutdown_status(sd.status, final_status.phase, final_status.message);
    sd.running.store(false);
    (void)emit_shutdown_progress(*app.events, final_status);
    clock.total();
    if (!errors.empty()) return;  // stays open in phase error; the next close runs again

    bool install_waiting = false;
    {
        auto flag = sd.install_after_shutdown.lock();
        install_waiting = !flag.poisoned() && *flag;
    }
    if (install_waiting) {
        // Every service is stopped; the page now calls install_update.
        (void)emit_update_shutdown_ready(*app.events);
        return;
    }
    (void)app.windows->exit(0);
}

}  // namespace

void shutdown_thread_main(ServiceRecords r, AppHandle app, std::shared_ptr<const ShutdownSeams> seams) {
    run_stages(r, app, *seams);
    if (seams->run_ended) seams->run_ended();
}

void start_shutdown(const ServiceRecords* records, const AppHandle& app, std::shared_ptr<const ShutdownSeams> seams) {
    if (!records) return;
    ShutdownState& sd = *records->shutdown;
    if (sd.completed.load()) return;
    bool idle = false;
    if (!sd.running.compare_exchange_strong(idle, true)) return;
    records->accepting_work->store(false);
    set_shutdown_status(sd.status, ShutdownPhase::Stopping, std::nullopt);
    (void)emit_shutdown_progress(*app.events, shutdown_status_snapshot(sd.status));
    if (!seams) seams = std::make_shared<const ShutdownSeams>();
    // Detached at once: nobody waits for the shutdown thread.
    ServiceThread run([r = *records, state = records->shutdown, app, seams]() mutable {
        try {
            shutdown_thread_main(std::move(r), std::move(app), std::move(seams));
        } catch (...) {
            // Never leave `running` set: the next close must be able to start a new run.
            set_shutdown_status(state->status, ShutdownPhase::Error, i18n::tr("app.shutdown_failed"));
            state->running.store(false);
            throw;
        }
    });
}

}  // namespace kestil::app
