// Hands the main thread to the webview shell.
#include "app/start/shell_entry.h"

#include <cstdio>

#include "app/core/environment.h"
#include "common/diagnostic_line.h"
#include "platform/shell/shell.h"

namespace kestil::app {

// Rebuilds a C-style argument list, lets the shell derive its configuration from it and the
// environment copy, then blocks in the shell until its loop ends and returns its exit code.
int run_event_loop(const ShellStart& start, shell::AppHooks hooks) {
    std::vector<const char*> argv;
    argv.push_back("kestil");
    // These pointers borrow from start.args, which outlives their use here.
    for (const auto& a : start.args) argv.push_back(a.c_str());
    auto config = shell::shell_config_from_args(static_cast<int>(argv.size()), argv.data(),
                                                [](const char* name) { return process_environment().text(name); });
    if (!config) {
        diagnostic_line("[startup] " + config.error());
        return 101;
    }
    // Set after parsing, so the values chosen at start replace any from the arguments.
    config->data_dir = start.data_dir;
    config->test_mode = start.test_mode;
    return shell::run_shell(*config, std::move(hooks));
}

}  // namespace kestil::app
