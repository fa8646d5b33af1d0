// The reveal of the main window.
#include "app/core/startup_reveal.h"

#include <cstdio>

#include "common/diagnostic_line.h"

namespace kestil::app {

namespace {

// Forwards each step to the shell's windows, which it holds by reference, so they must outlive the
// attempt.
class ShellTarget final : public RevealTarget {
public:
    explicit ShellTarget(ShellWindows& w) : windows_(w) {}
    bool has_window(const std::string& label) override { return windows_.exists(label); }
    Status show(const std::string& label) override { return windows_.show(label); }
    Status set_focus(const std::string& label) override { return windows_.set_focus(label); }
    Status close(const std::string& label) override { return windows_.close(label); }

private:
    ShellWindows& windows_;
};

Status attempt_reveal(RevealTarget& target) {
    if (!target.has_window("main")) return err("main window is unavailable");
    if (auto shown = target.show("main"); !shown) return err("show main window: " + shown.error());
    // By now the window is visible, so a focus failure does not end the attempt and the splash
    // still gets closed.
    if (auto focused = target.set_focus("main"); !focused)
        diagnostic_line("[startup] could not focus main window: " + focused.error());
    // A splash that is already gone counts as closed, so a retry can succeed without it.
    if (target.has_window("splash")) {
        // This fails the attempt although "main" is already showing; the state returns to Pending
        // and the next call shows and focuses "main" again.
        if (auto closed = target.close("splash"); !closed) return err("close splash window: " + closed.error());
    }
    return {};
}

}  // namespace

RevealState reveal_state(StartupState& state) { return *state.value.lock(); }

Status reveal_main_window(RevealTarget& target, StartupState& state) {
    {
        auto guard = state.value.lock();
        // Success here covers Revealing too, so a second caller may get it before the window is
        // visible, or although the running attempt later fails.
        if (*guard != RevealState::Pending) return {};
        *guard = RevealState::Revealing;
    }
    // Window operations run without the lock, so a second caller returns at once.
    Status attempt = attempt_reveal(target);
    // Only the caller that moved Pending to Revealing gets this far, so this write cannot
    // overwrite another attempt's outcome.
    auto guard = state.value.lock();
    *guard = attempt ? RevealState::Revealed : RevealState::Pending;
    return attempt;
}

Status reveal_main_window(ShellWindows& windows, StartupState& state) {
    ShellTarget target(windows);
    return reveal_main_window(target, state);
}

Status reveal_main_window(shell::WindowControl* windows, StartupState& state) {
    ShellWindows shell;
    shell.attach(windows);
    return reveal_main_window(shell, state);
}

}  // namespace kestil::app
