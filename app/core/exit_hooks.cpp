// The close and exit hooks.
#include "app/core/exit_hooks.h"

namespace kestil::app {

// Turns a close or exit request into a shutdown run, unless one has already completed.
bool prevent_main_close(bool state_registered, const ShutdownControl* control) {
    if (!control || !control->start) return false;
    if (state_registered && control->completed && control->completed()) return false;
    control->start();
    return true;
}

bool prevent_exit(bool state_registered, const ShutdownControl* control) {
    // Without the state an exit passes, whereas a close still starts the shutdown.
    if (!control || !control->start || !state_registered) return false;
    if (control->completed && control->completed()) return false;
    control->start();
    return true;
}

}  // namespace kestil::app
