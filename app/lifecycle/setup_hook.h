// The one-time start-up sequence of the running application: starts every background
// service in a fixed order, builds the shared runtime records, reconciles the one-time
// scan journal with the roots, queues the start-up scans and assembles the application
// state. A failing step ends the start; nothing after it runs.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "app/core/data_dir.h"
#include "app/core/app_handle.h"
#include "app/lifecycle/worker_limits.h"
#include "app/core/lifecycle_services.h"
#include "app/core/app_state.h"

namespace kestil::app {

// The machine and process facts the set-up reads; every member has a real default.
struct SetupEnvironment {
    EnvLookup env = process_env;
    std::function<unsigned()> processors;                     // default: the online processors
    std::function<std::optional<MemoryFigures>()> memory;     // default: /proc/meminfo
    // Files shipped beside the executable ("<executable dir>/resources"); an error when
    // the executable's own path is unknown.
    std::function<Result<std::string>()> resource_dir;
    std::function<std::optional<std::string>()> exe_dir;
    std::function<std::string()> current_dir;
    std::string source_dir;                                   // the checkout the build came from
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(const std::string&)> line;            // default: the standard error stream
};

SetupEnvironment default_setup_environment();

// Why the set-up ended the start: the line for standard error, and what a desktop user is shown in
// the current language (for a database, its path and the reason).
struct SetupFailure {
    std::string line;
    std::string message;
};

std::ostream& operator<<(std::ostream& out, const SetupFailure& f);

// Steps up to the assembled state; the caller registers it and starts the watchdog.
// The error's line is what the start reports.
Result<std::unique_ptr<AppState>, SetupFailure> run_setup_hook(const AppHandle& app, AppStateInit inputs,
                                                               const LifecycleServices& services,
                                                               const SetupEnvironment& env);

}  // namespace kestil::app
