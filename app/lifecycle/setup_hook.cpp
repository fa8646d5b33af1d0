// The set-up sequence, step by step in its fixed order.
#include "app/lifecycle/setup_hook.h"

#include <cstdio>
#include <filesystem>

#include "app/events/emit.h"
#include "app/lifecycle/setup_assets.h"
#include "app/lifecycle/setup_scans.h"
#include "common/path_key.h"
#include "library/i18n.h"
#include "library/schema.h"
#include "platform/memory_info.h"
#include "platform/processor_count.h"
#include "platform/process/child_process.h"

namespace kestil::app {

namespace {

constexpr const char* kNoFfmpegLine = "[thumbs] ffmpeg not found: HEIC and video thumbnails are skipped";

std::optional<std::string> executable_dir() {
    auto exe = platform::current_executable_path();
    if (!exe) return std::nullopt;
    return parent_path(*exe);
}

// When the file watcher cannot be created (inotify limits, for example) the start goes
// on without it: the failure is reported as a "watch" scan failure, and the scanner is
// told so it reports it again when it would watch the always roots.
void report_watcher_failure(const AppHandle& app, const std::string& error, const LineSink& line) {
    line("[watch] file watcher could not be created: " + error);
    ScanFailure failure;
    failure.kind = ScanFailureKind::Watch;
    failure.message = i18n::tr("app.watch_start_failed", {{"error", error}});
    (void)emit_scan_failure(*app.events, failure);
}

}  // namespace

SetupEnvironment default_setup_environment() {
    SetupEnvironment env;
    // The processors this process may run on, as the thumbnail governor counts them later.
    env.processors = [] { return platform::processor_count(); };
    env.memory = []() -> std::optional<MemoryFigures> {
        auto m = platform::query_memory_status();
        if (!m) return std::nullopt;
        return MemoryFigures{m->total_bytes, m->available_bytes};
    };
    env.exe_dir = executable_dir;
    env.resource_dir = []() -> Result<std::string> {
        auto dir = executable_dir();
        if (!dir) return err("the resource directory is unknown: the program's own path cannot be read");
        return join_path(*dir, "resources");
    };
    env.current_dir = [] {
        std::error_code ec;
        auto cwd = std::filesystem::current_path(ec);
        return ec ? std::string(".") : cwd.string();
    };
    env.source_dir = parent_path(repository_target_dir());
    env.is_dir = [](const std::string& path) {
        std::error_code ec;
        return std::filesystem::is_directory(path, ec);
    };
    env.now = [] { return std::chrono::steady_clock::now(); };
    env.line = [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); };
    return env;
}

Result<std::unique_ptr<AppState>> run_setup_hook(const AppHandle& app, AppStateInit inputs,
                                                 const LifecycleServices& services, const SetupEnvironment& env) {
    const db::DataPaths paths = db::data_paths(inputs.data_dir);
    const AppOptions& options = inputs.startup_options.options;
    ServiceRecords r;

    // Thumbnail workers, then both databases for the cache writer, then the service.
    const auto fixed_env = env.env("ORMELA_PERF_THUMB_WORKERS");
    const ThumbWorkerPlan plan = plan_thumb_workers(env.processors(), env.memory(), fixed_env);
    auto starter = services.thumbnails();
    starter->start_workers({plan.worker_count, plan.initial_limit, plan.video_cap}, paths, app);
    auto library = db::open_library_db(paths.library_db);
    if (!library) return err("[library] " + library.error().display());  // the workers are detached
    auto thumbs = db::open_thumb_cache_db(paths.thumbs_db);
    if (!thumbs) return err("[library] " + thumbs.error().display());
    starter->start_cache_writer(std::move(library).value(), std::move(thumbs).value(), app);
    r.thumbnails = starter->finish();
    r.thumbnail_worker_count = plan.worker_count;

    // Worker-limit records; a worker count fixed by the environment is never adapted.
    const bool interactive_env = env.env("ORMELA_PERF_INTERACTIVE_WORKERS").has_value();
    r.worker_throttle = std::make_shared<thumbs::WorkerThrottle>(r.thumbnails->worker_limit(), interactive_env);
    if (!fixed_thumb_workers(env.env("ORMELA_PERF_THUMB_WORKERS"))) {
        *r.governor_thread->lock() = services.start_governor({r.governor_stop, r.worker_throttle, r.thumbnails,
                                                              plan.worker_count, plan.initial_limit, interactive_env});
    }

    if (!services.locate_ffmpeg()) env.line(kNoFfmpegLine);

    // Faces and the fast index.
    auto resource_dir = env.resource_dir();
    const std::optional<std::string> resources =
        resource_dir ? std::optional<std::string>(*resource_dir) : std::nullopt;
    const std::string face_dir = choose_face_assets_dir(
        env.env("ORMELA_FACE_ASSETS_DIR"), face_assets_candidates(resources, env.exe_dir(), env.current_dir()));
    r.faces = services.make_faces({app, face_dir, paths, options});
    r.fast_index = std::make_shared<FastIndexState>();

    // Auto-tags: the worker script needs the resource directory.
    if (!resource_dir) return err(resource_dir.error());
    const AutoTagPaths tag_paths = auto_tag_paths(inputs.data_dir, choose_worker_script(*resource_dir, env.source_dir));
    const AutoTagReadiness readiness = read_auto_tag_readiness(tag_paths, kAutoTagSourceRevision);
    *r.last_interaction->lock() = env.now() - std::chrono::seconds(1);
    r.auto_tags = services.make_auto_tags({app, tag_paths, readiness,
                                           i18n::tr(readiness.model_ready ? "autoTags.modelReady"
                                                                          : "autoTags.modelRequired"),
                                           r.last_interaction});

    // The options record carries the duplicate switch and the enabled extensions.
    r.options_state = std::make_shared<OptionsState>(inputs.data_dir, inputs.startup_options);

    // One-time scan journal.
    auto journal_keys = load_once_journal(*services.journal, join_path(inputs.data_dir, "once-scans.json"), env.line);
    if (!journal_keys) return err(journal_keys.error());
    r.once_journal->path = join_path(inputs.data_dir, "once-scans.json");
    *r.once_journal->keys.lock() = std::move(journal_keys).value();

    // Channels, watcher, debouncer, scanner.
    auto scan = services.scanning();
    std::unique_ptr<ScannerSender> sender = scan->open_channels();
    std::optional<std::string> watcher_error;
    if (auto watcher = scan->create_watcher(); !watcher) {
        watcher_error = watcher.error();
        report_watcher_failure(app, *watcher_error, env.line);
    }
    scan->start_debouncer(sender->clone());
    *r.scanner_thread->lock() = scan->start_scanner(
        {app, paths, r.thumbnails, r.faces, r.fast_index, r.options_state, r.import_pause_gate, r.scan_running,
         r.pause_revision, r.pause_status_lock, r.work_admission_lock, r.once_journal, r.pending_once_scans,
         watcher_error});

    // Roots, journal reconciliation and the start-up scans.
    if (!inputs.load_roots) return err("the roots cannot be read in this build");
    auto roots = inputs.load_roots(paths);
    if (!roots) return err(roots.error());
    auto once_roots = reconcile_once_journal(*services.journal, *r.once_journal, *roots, env.is_dir);
    if (!once_roots) return err(once_roots.error());
    if (auto queued = queue_startup_scans(*services.journal, *sender, *r.pending_once_scans, *roots, *once_roots);
        !queued)
        return err(queued.error());

    // The application state.
    *r.scanner_sender_shared->lock() = sender->clone();
    *r.scanner_sender->lock() = std::move(sender);
    inputs.bench = env.env("ORMELA_BENCH").has_value();
    inputs.interactive_throttle_enabled = interactive_env;
    return std::make_unique<AppState>(std::move(inputs), std::move(r));
}

}  // namespace kestil::app
