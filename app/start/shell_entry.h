// The one place where the webview shell takes over the main thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/shell/shell_api.h"

namespace kestil::app {

struct ShellStart {
    std::string data_dir;
    std::vector<std::string> args;  // the process arguments after the program name
    bool test_mode = false;
};

// Runs the shell's event loop with the application's hooks until the process is
// asked to end; returns the exit code.
int run_event_loop(const ShellStart& start, shell::AppHooks hooks);

using EventLoop = std::function<int(const ShellStart&, shell::AppHooks)>;

}  // namespace kestil::app
