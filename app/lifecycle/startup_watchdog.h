// The start-up watchdog: reveals "main" itself when the page has not called
// startup_ready 8 s after the set-up, then retries every 250 ms until the reveal holds.
// Never joined; it ends once the windows are revealed.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/core/app_handle.h"
#include "app/core/startup_reveal.h"

namespace kestil::app {

struct WatchdogSeams {
    std::chrono::milliseconds first_wait{8000};
    std::chrono::milliseconds retry_every{250};
    std::function<void(std::chrono::milliseconds)> sleep;  // empty: the real sleep
    std::function<void(const std::string&)> report;       // empty: the standard error stream
};

// The thread body. `attempt` is one reveal_main_window call.
void startup_watchdog_loop(StartupState& state, const std::function<Status()>& attempt, const WatchdogSeams& seams);

// Starts the loop on a detached thread holding its own copies of both records.
void spawn_startup_watchdog(AppHandle app, std::shared_ptr<StartupState> state, WatchdogSeams seams = {});

}  // namespace kestil::app
