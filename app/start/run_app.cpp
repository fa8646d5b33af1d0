// The start of the application: data directory (or the checked test mode), single
// instance, options and locale, databases, the media hooks, the thumbnail read pool, then the shell.
#include "app/start/run_app.h"

#include <cstdio>
#include <mutex>

#include "app/start/app_runtime.h"
#include "app/start/command_line.h"
#include "app/start/instance_lock.h"
#include "app/start/shell_entry.h"
#include "app/start/test_isolation.h"
#include "app/start/update_runtime.h"
#include "common/diagnostic_line.h"
#include "common/i18n.h"
#include "common/path_key.h"
#include "common/service_thread.h"
#include "edit/export/export_records.h"
#include "library/schema.h"
#include "library/thumb_cache_open.h"
#include "library/thumb_read_pool.h"
#include "media/video/install_frame_source.h"
#include "platform/memory_info.h"
#include "platform/process/child_process.h"

namespace kestil::app {

namespace {

void line(const char* tag, const std::string& text) { diagnostic_line(tag + text); }

// Opens both databases so the files exist with the latest schema; closes them again.
// Test mode refuses the start on any failure, including the isolation check.
bool prepare_databases(const DataPaths& paths, const StartLocation& location, const RootsLoader& load_roots) {
    const bool test_mode = location.test_paths.has_value();
    {
        auto lib = db::open_library_db(paths.library_db);
        if (!lib) {
            line("[library] ", lib.error().display());
            return !test_mode;  // normal mode: the set-up tries again and decides
        }
        if (test_mode) {
            if (auto isolated = check_test_isolation(*location.test_paths, *lib, paths, load_roots); !isolated) {
                line("[test-isolation] ", isolated.error());
                return false;
            }
        }
    }
    // The thumbnail cache is derived: a file that can never be opened is set aside and made anew.
    auto thumbs = db::open_thumb_cache_setting_aside(paths.thumbs_db);
    if (!thumbs) {
        line("[library] ", thumbs.error());
        return !test_mode;
    }
    if (thumbs->set_aside_reason)
        line("[startup] ", "the thumbnail cache could not be opened (" + *thumbs->set_aside_reason +
                               "); it was set aside as " + thumbs->set_aside_path + " and a new one was made");
    return true;
}

// The image code reaches ffmpeg through a hook of its own; it is set once per process, however
// often the start runs. Its file reads take their permits from the process-wide disk gate, as the
// metadata readers' do.
void install_media_hooks() {
    static std::once_flag once;
    std::call_once(once, [] { video::install_frame_source(); });
}

// What exports ended by a kill left in their folders, cleared off the main thread (an export
// folder may sit on a slow or sleeping disk). The sweep may stop anywhere; the next start goes on.
void sweep_killed_exports(const DataPaths& paths) {
    ServiceThread sweep([records = paths.export_records] { edit::sweep_recorded_exports(records); });
    // Detached when `sweep` goes: nothing waits for it, not even the exit.
}

}  // namespace

int run_app(const std::vector<std::string>& args, const StartEnvironment& start) {
    auto location = choose_start_location(start.env, start.target_dir);
    if (!location) {
        const auto& refusal = location.error();
        line(refusal.test_mode ? "[test-isolation] " : "[startup] ", refusal.message);
        return refusal.test_mode ? kExitTestRefused : kExitFatalStart;
    }
    const std::string data_dir = location->data_dir;
    const bool test_mode = location->test_paths.has_value();
    if (auto made = create_data_dir(data_dir); !made) line("[startup] ", made.error());

    // A program started by an update waits for the old one, which ends right after starting it.
    auto instance = started_after_update(args) ? InstanceLock::acquire_within(data_dir, kAfterUpdateLockPatience)
                                               : InstanceLock::acquire(data_dir);
    if (!instance) {
        line("[startup] ", instance.error());
        return kExitAlreadyRunning;
    }
    if (auto exe = platform::current_executable_path())
        for (const auto& problem : clear_update_leftovers(*exe))
            line("[startup] ", "an earlier update left files behind: " + problem);
    sweep_killed_exports(data_paths(data_dir));
    auto update_settings = update_settings_from_env(start.env, test_mode);
    if (!update_settings) {
        line("[startup] ", update_settings.error());
        return test_mode ? kExitTestRefused : kExitFatalStart;
    }

    auto options = load_startup_options(data_dir);
    if (!options) {
        line("[startup] ", options.error());
        return kExitFatalStart;
    }

    const auto paths = data_paths(data_dir);
    AppStateInit state;
    state.data_dir = data_dir;
    state.test_paths = location->test_paths;
    state.startup_options = std::move(options).value();
    state.bench = start.env("ORMELA_BENCH").has_value();
    state.interactive_throttle_enabled = start.env("ORMELA_PERF_INTERACTIVE_WORKERS").has_value();

    if (!prepare_databases(paths, *location, state.load_roots)) return kExitTestRefused;
    install_media_hooks();

    RuntimeInputs inputs;
    inputs.state = std::move(state);
    inputs.thumb_read_pool = db::open_thumb_read_pool(paths.thumbs_db);
    inputs.update_settings = std::move(update_settings).value();
    inputs.install_environment = update::system_install_environment(arguments_for_new_version(args));
    auto runtime = AppRuntime::create(std::move(inputs));
    if (!runtime) {
        line("[startup] ", runtime.error());
        return kExitFatalStart;
    }
    int code = start.event_loop(ShellStart{data_dir, args, test_mode}, (*runtime)->hooks());
    (*runtime)->detach_shell();
    return code;
}

int app_main(int argc, char** argv) {
    // Every environment setting is read from this one copy, taken before anything else runs.
    (void)process_environment();
    platform::release_large_blocks_promptly();
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (auto helper = run_fast_index_helper(args)) return *helper;
    if (auto answered = answer_command_line(args)) return *answered;
    return run_app(args);
}

}  // namespace kestil::app
