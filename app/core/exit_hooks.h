// Turning a close of "main" or an exit request into the orderly shutdown. Until a
// shutdown exists (no ShutdownControl registered) both requests go through.
#pragma once

#include <functional>

namespace kestil::app {

struct ShutdownControl {
    // The last shutdown run ended without errors; closing and exiting may proceed.
    std::function<bool()> completed;
    // Starts a run on a thread of its own (none while one runs) and returns at once.
    std::function<void()> start;
};

// True: prevent the close; a shutdown run has been asked for instead.
bool prevent_main_close(bool state_registered, const ShutdownControl* control);
// True: prevent the exit. An exit before the state exists is never intercepted.
bool prevent_exit(bool state_registered, const ShutdownControl* control);

}  // namespace kestil::app
