// The reveal of the main window.
#include "app/lifecycle/startup_reveal.h"

namespace kestil::app {

Status reveal_main_window(shell::WindowControl* windows, StartupState& state) {
    {
        auto guard = state.value.lock();
        if (*guard != RevealState::Pending) return {};
        *guard = RevealState::Revealing;
    }
    // Window operations run without the lock, so a second caller returns at once.
    Status attempt;
    if (!windows) {
        attempt = err("main window is unavailable");
    } else {
        windows->show("main");
        windows->set_focus("main");
        windows->close("splash");
    }
    auto guard = state.value.lock();
    *guard = attempt ? RevealState::Revealed : RevealState::Pending;
    return attempt;
}

}  // namespace kestil::app
