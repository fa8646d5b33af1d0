// Revealing the main window once the page has started: show and focus "main", close
// "splash". One attempt at a time; a failed attempt can be retried; done once.
#pragma once

#include "common/poison_mutex.h"
#include "common/result.h"
#include "platform/shell/shell_api.h"

namespace kestil::app {

enum class RevealState : unsigned char { Pending = 0, Revealing = 1, Revealed = 2 };

struct StartupState {
    // A poisoned lock is read and written as it stands.
    PoisonMutex<RevealState> value{RevealState::Pending};
};

// Succeeds at once, touching no window, while another attempt runs or after the
// reveal. `windows` null means the shell has no windows yet.
Status reveal_main_window(shell::WindowControl* windows, StartupState& state);

}  // namespace kestil::app
