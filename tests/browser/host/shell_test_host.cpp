// A stand-in application for the browser and window tests: runs the real shell with
// a fake command handler. startup_ready reveals "main" and closes "splash" as the
// application does; set_import_paused emits worker-pause-status; echo returns its
// arguments. Needs ORMELA_LIB_DIR; always in test mode.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/shell/shell.h"

using namespace kestil::shell;

// Builds a shell configuration from the arguments and environment, then runs the real shell with
// hooks that answer a few commands themselves. The setup hook stores the window control and event
// sink, and the command hook uses them later to reveal windows and emit events. Startup problems
// go to stderr and end the program with code 2; otherwise the shell's own result is the exit code.
int main(int argc, char** argv) {
    auto config = shell_config_from_args(argc, argv, [](const char* n) { return std::getenv(n); });
    if (!config) {
        std::fprintf(stderr, "[startup] %s\n", config.error().c_str());
        return 2;
    }
    const char* dir = std::getenv("ORMELA_LIB_DIR");
    // A variable that is set but empty counts as missing.
    if (!dir || !*dir) {
        std::fprintf(stderr, "[startup] ORMELA_LIB_DIR is required\n");
        return 2;
    }
    // These assignments come after the arguments are parsed, so they override whatever the parsed
    // configuration held.
    config->data_dir = dir;
    config->test_mode = true;

    // Both pointers are null until on_setup runs, and the command hook dereferences them
    // unchecked, so setup must come before the first command that uses them. The hooks capture
    // these locals by reference, which works because run_shell is called while main's frame is
    // alive.
    std::atomic<WindowControl*> control{nullptr};
    std::atomic<EventSink*> events{nullptr};
    std::atomic<int> revision{0};

    AppHooks hooks;
    hooks.on_setup = [&](WindowControl& w, EventSink& e) {
        control = &w;
        events = &e;
    };
    hooks.commands = [&](const std::string& window, const std::string& name, const std::string& args) -> CommandReply {
        // Exceptions are turned off, so malformed JSON gives a discarded value instead of a throw.
        // It then fails the is_object() test below and becomes an ordinary error reply.
        auto parsed = nlohmann::json::parse(args, nullptr, false);
        if (name == "startup_ready") {
            if (window != "main") return CommandReply::error("startup_ready is only available to the main window");
            WindowControl* w = control.load();
            if (!w->exists("main")) return CommandReply::error("main window is unavailable");
            // The main window is shown before the splash is closed, so a failure here returns with
            // the splash still on screen. Failing to focus is merely logged, since the window is
            // already visible.
            if (auto s = w->try_show("main"); !s) return CommandReply::error("show main window: " + s.error());
            if (auto s = w->try_set_focus("main"); !s) std::fprintf(stderr, "[startup] could not focus main window: %s\n", s.error().c_str());
            // A splash that is already gone is skipped, so calling startup_ready again still
            // succeeds.
            if (w->exists("splash")) {
                if (auto s = w->try_close("splash"); !s) return CommandReply::error("close splash window: " + s.error());
            }
            std::fprintf(stderr, "[startup] revealed by the page\n");
            return CommandReply::json("null");
        }
        if (name == "set_import_paused") {
            if (!parsed.is_object() || !parsed.contains("paused") || !parsed["paused"].is_boolean()) {
                return CommandReply::error("invalid args `paused` for command `set_import_paused`: expected a boolean");
            }
            // The increment comes first, so the first status carries revision 1 and each later one
            // a higher number. The event and the reply carry the same status, and the event is
            // emitted before the reply is returned.
            nlohmann::json status = {{"revision", ++revision},
                                     {"import", {{"phase", parsed["paused"].get<bool>() ? "paused" : "running"}}},
                                     {"thumbnails", {{"phase", "running"}}}};
            events.load()->emit("worker-pause-status", status.dump());
            return CommandReply::json(status.dump());
        }
        // The raw argument text goes back without passing through the parsed value, so formatting
        // and key order are kept.
        if (name == "echo") return CommandReply::json(args);
        return CommandReply::error("unknown command " + name);
    };
    hooks.on_exit_requested = [] {
        std::fprintf(stderr, "[shutdown] exit requested\n");
        return false;
    };
    return run_shell(*config, std::move(hooks));
}
