// Hands the main thread to the webview shell.
//
// SHELL HAND-OVER: this build has no window shell yet. When it lands, the body of
// run_event_loop becomes the shell's run call with a config made from `start`, and
// nothing else in the application changes.
#include "app/shell_entry.h"

#include <cstdio>
#include <optional>

namespace kestil::app {

namespace {

// Stands in for the shell's windows and event delivery while there is no shell.
class NoWindows final : public shell::WindowControl {
public:
    void show(const std::string&) override {}
    void set_focus(const std::string&) override {}
    void close(const std::string&) override {}
    bool is_visible(const std::string&) override { return false; }
    void exit(int code) override {
        if (!code_) code_ = code;
    }
    std::optional<int> code_;
};

class NoEvents final : public shell::EventSink {
public:
    void emit(std::string_view, std::string) override {}
};

}  // namespace

int run_event_loop(const ShellStart& start, shell::AppHooks hooks) {
    NoWindows windows;
    NoEvents events;
    if (hooks.on_setup) hooks.on_setup(windows, events);
    if (windows.code_) return *windows.code_;
    std::fprintf(stderr, "[startup] no window shell in this build; data directory %s is ready\n", start.data_dir.c_str());
    return 0;
}

}  // namespace kestil::app
