// The shutdown status the page shows while the application prepares to close, and the
// flags that coordinate shutdown runs with an update installation.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "app/events/payloads.h"
#include "common/poison_mutex.h"

namespace kestil::app {

struct ShutdownState {
    PoisonMutex<ShutdownStatus> status;
    // A run is in progress; set only by a compare-and-swap when a run starts.
    std::atomic<bool> running{false};
    // The last run ended without stage errors; close and exit requests then go through.
    std::atomic<bool> completed{false};
    // An update installation waits for the end of the run; never cleared.
    PoisonMutex<bool> install_after_shutdown{false};
};

// A poisoned lock changes nothing.
void set_shutdown_status(PoisonMutex<ShutdownStatus>& status, ShutdownPhase phase, std::optional<std::string> message);
// A poisoned lock reads as phase error with the failure message (no details).
ShutdownStatus shutdown_status_snapshot(PoisonMutex<ShutdownStatus>& status);
// {"phase":"…","message":…}
std::string shutdown_status_json(const ShutdownStatus& status);

}  // namespace kestil::app
