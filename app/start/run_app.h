// Process entry and the start of the windowed application, up to the moment the
// shell's event loop takes over the main thread.
#pragma once

#include "app/start/shell_entry.h"

#include <optional>
#include <string>
#include <vector>

#include "app/core/data_dir.h"

namespace kestil::app {

inline constexpr int kExitFatalStart = 101;
// A refused test-mode start; distinct from success so a test harness notices it.
inline constexpr int kExitTestRefused = 2;
inline constexpr int kExitAlreadyRunning = 1;

// The helper mode of the executable ("--ntfs-index-helper" as the first argument):
// its exit code, or none when the process is the application.
std::optional<int> run_fast_index_helper(const std::vector<std::string>& args);

struct StartEnvironment {
    EnvLookup env = process_env;
    std::string target_dir = repository_target_dir();
    // The shell's event loop; tests put a loop without windows here.
    EventLoop event_loop = run_event_loop;
};

// `args`: the process arguments after the program name. Returns the exit code.
int run_app(const std::vector<std::string>& args, const StartEnvironment& start = {});

int app_main(int argc, char** argv);

}  // namespace kestil::app
