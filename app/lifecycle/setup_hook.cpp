// The set-up sequence, step by step in its fixed order.
#include "app/lifecycle/setup_hook.h"

#include <cstdio>
#include <filesystem>
#include <ostream>

#include "app/events/emit.h"
#include "app/fast_index/helper_starter.h"
#include "app/folders/option_scan_hooks.h"
#include "app/lifecycle/setup_assets.h"
#include "common/diagnostic_line.h"
#include "common/i18n.h"
#include "common/path_key.h"
#include "library/schema.h"
#include "platform/memory_info.h"
#include "platform/process/child_process.h"
#include "platform/processor_count.h"

namespace kestil::app {

namespace {

constexpr const char* kNoFfmpegLine = "[thumbs] ffmpeg not found: HEIC and video thumbnails are skipped";

std::optional<std::string> executable_dir() {
    auto exe = platform::current_executable_path();
    if (!exe) return std::nullopt;
    return parent_path(*exe);
}

// set_app_options' rescan after a change of file formats: the same scan requests as the
// folder commands, over the records the set-up made (the application state does not exist
// yet when the hook fills this in).
std::function<void(const std::vector<RescanRoot>&)> rescan_requester(const ServiceRecords& r, std::string data_dir) {
    return [accepting = r.accepting_work, sender = r.scanner_sender, requests = r.scan_requests,
            options = r.options_state, data_dir = std::move(data_dir)](const std::vector<RescanRoot>& roots) {
        request_rescans(FolderServices{data_dir, *accepting, *sender, *requests, options->enabled_extensions}, roots);
    };
}

SetupFailure failure(std::string line) {
    std::string message = i18n::tr("app.start_failed", {{"error", line}});
    return SetupFailure{std::move(line), std::move(message)};
}

// A database that cannot be opened: the user is told which file and why, a newer one in words.
SetupFailure database_failure(const std::string& path, const db::LibraryDbError& e) {
    const std::string reason = e.newer_file() ? i18n::tr("app.database_newer") : e.display();
    return SetupFailure{"[library] " + e.display(),
                        i18n::tr("app.database_open_failed", {{"path", path}, {"reason", reason}})};
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const SetupFailure& f) { return out << f.line; }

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
        return choose_resource_dir(*dir);
    };
    env.current_dir = [] {
        std::error_code ec;
        auto cwd = std::filesystem::current_path(ec);
        return ec ? std::string(".") : cwd.string();
    };
    env.source_dir = parent_path(repository_target_dir());
    env.now = [] { return std::chrono::steady_clock::now(); };
    env.line = [](const std::string& text) { diagnostic_line(text); };
    return env;
}

Result<std::unique_ptr<AppState>, SetupFailure> run_setup_hook(const AppHandle& app, AppStateInit inputs,
                                                               const LifecycleServices& services,
                                                               const SetupEnvironment& env) {
    const DataPaths paths = data_paths(inputs.data_dir);
    const AppOptions& options = inputs.startup_options.options;
    ServiceRecords r;

    // Thumbnail workers, then both databases for the cache writer, then the service.
    const auto fixed_env = env.env("ORMELA_PERF_THUMB_WORKERS");
    const ThumbWorkerPlan plan = plan_thumb_workers(env.processors(), env.memory(), fixed_env);
    auto starter = services.thumbnails();
    starter->start_workers({plan.worker_count, plan.initial_limit, plan.video_cap}, paths, app);
    auto library = db::open_library_db(paths.library_db);
    if (!library) return err(database_failure(paths.library_db, library.error()));  // the workers are detached
    auto thumbs = db::open_thumb_cache_db(paths.thumbs_db);
    if (!thumbs) return err(database_failure(paths.thumbs_db, thumbs.error()));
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
    const bool bench_or_test = inputs.test_paths.has_value() || env.env("ORMELA_BENCH").has_value();
    const std::string face_dir =
        choose_face_assets_dir(env.env("ORMELA_FACE_ASSETS_DIR"),
                               face_assets_candidates(resources, env.exe_dir(), env.current_dir(), bench_or_test));
    r.faces = services.make_faces({app, face_dir, paths, options, r.thumbnails});
    r.fast_index = std::make_shared<FastIndexState>();
    r.fast_index->start_session = helper_session_starter(
        {"", inputs.data_dir, [load = inputs.load_roots, paths]() -> Result<std::vector<roots::RootSetting>> {
             if (!load) return err("the roots cannot be read in this build");
             return load(paths);
         },
         fast_index::HelperTimings{}});

    // Auto-tags: the worker script needs the resource directory.
    if (!resource_dir) return err(failure(resource_dir.error()));
    const AutoTagPaths tag_paths = auto_tag_paths(inputs.data_dir, choose_worker_script(*resource_dir, env.source_dir));
    const AutoTagReadiness readiness = read_auto_tag_readiness(tag_paths, kAutoTagMarkerRevision);
    *r.last_interaction->lock() = env.now() - std::chrono::seconds(1);
    r.auto_tags = services.make_auto_tags({app, tag_paths, readiness,
                                           i18n::LocalText::of(readiness.model_ready ? "autoTags.modelReady"
                                                                                     : "autoTags.modelRequired"),
                                           r.last_interaction});

    // The options record carries the duplicate switch and the enabled extensions.
    r.options_state = std::make_shared<OptionsState>(inputs.data_dir, inputs.startup_options);

    // One-time scan journal: derived state, so a corrupt or unreadable file is reset with a
    // "[startup] " line instead of refusing the start.
    const std::string journal_path = scan::once_scan_journal_path(inputs.data_dir);
    r.scan_requests =
        std::make_shared<scan::ScanRequestState>(journal_path, scan::load_once_scan_journal(journal_path, env.line));

    // The scanner channel; then the watcher, the debouncer and the scanner.
    auto [sender, receiver] = scan::make_scanner_channel();
    ScannerInputs scanner_inputs;
    scanner_inputs.app = app;
    scanner_inputs.paths = paths;
    scanner_inputs.receiver = std::move(receiver);
    scanner_inputs.sender = sender;
    scanner_inputs.thumbnails = r.thumbnails;
    scanner_inputs.faces = r.faces;
    scanner_inputs.fast_index = r.fast_index;
    scanner_inputs.options = r.options_state;
    scanner_inputs.pause = r.pause_records();
    scanner_inputs.scan_requests = r.scan_requests;
    scanner_inputs.stage_timing = env.env("ORMELA_PERF_STAGE_TIMING").has_value();
    scanner_inputs.line = env.line;
    StartedScanning scanning = services.start_scanning(std::move(scanner_inputs));
    r.scan_watching = std::move(scanning.watching);
    *r.scanner_thread->lock() = std::move(scanning.scanner);

    // Roots, journal reconciliation and the start-up scans.
    if (!inputs.load_roots) return err(failure("the roots cannot be read in this build"));
    auto roots = inputs.load_roots(paths);
    if (!roots) return err(failure(roots.error()));
    if (auto queued = scan::queue_startup_scans(*r.scan_requests, sender, *roots); !queued)
        return err(failure(queued.error()));

    // The application state.
    *r.scanner_sender_shared->lock() = sender;
    *r.scanner_sender->lock() = std::move(sender);
    if (!inputs.request_scans) inputs.request_scans = rescan_requester(r, inputs.data_dir);
    inputs.bench = env.env("ORMELA_BENCH").has_value();
    inputs.interactive_throttle_enabled = interactive_env;
    return std::make_unique<AppState>(std::move(inputs), std::move(r));
}

}  // namespace kestil::app
