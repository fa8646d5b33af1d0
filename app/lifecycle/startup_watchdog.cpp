// The start-up watchdog loop.
#include "app/lifecycle/startup_watchdog.h"

#include <cstdio>
#include <thread>

#include "common/diagnostic_line.h"
#include "common/service_thread.h"

namespace kestil::app {

void startup_watchdog_loop(StartupState& state, const std::function<Status()>& attempt, const WatchdogSeams& seams) {
    auto sleep = [&](std::chrono::milliseconds d) {
        if (seams.sleep) seams.sleep(d);
        else std::this_thread::sleep_for(d);
    };
    auto report = [&](const std::string& line) {
        if (seams.report) seams.report(line);
        else diagnostic_line(line);
    };
    sleep(seams.first_wait);
    bool reported = false;
    while (reveal_state(state) != RevealState::Revealed) {
        if (auto revealed = attempt(); !revealed && !reported) {
            report("[startup] watchdog is retrying main window reveal: " + revealed.error());
            reported = true;
        }
        if (reveal_state(state) != RevealState::Revealed) sleep(seams.retry_every);
    }
}

void spawn_startup_watchdog(AppHandle app, std::shared_ptr<StartupState> state, WatchdogSeams seams) {
    // ServiceThread stops the process with "failed to spawn thread" when it cannot start;
    // the handle is dropped at once, which detaches the thread.
    ServiceThread watchdog([app = std::move(app), state = std::move(state), seams = std::move(seams)] {
        startup_watchdog_loop(*state, [&] { return reveal_main_window(*app.windows, *state); }, seams);
    });
}

}  // namespace kestil::app
