// Revealing the main window once the page has started: show and focus "main", close
// "splash". One attempt at a time; a failed attempt can be retried; done once.
#pragma once

#include <string>

#include "app/core/app_handle.h"
#include "common/poison_mutex.h"
#include "common/result.h"
#include "platform/shell/shell_api.h"

namespace kestil::app {

enum class RevealState : unsigned char { Pending = 0, Revealing = 1, Revealed = 2 };

struct StartupState {
    // A poisoned lock is read and written as it stands.
    PoisonMutex<RevealState> value{RevealState::Pending};
};

RevealState reveal_state(StartupState& state);

// The window operations of one reveal attempt, each with its own outcome.
class RevealTarget {
public:
    virtual ~RevealTarget() = default;
    virtual bool has_window(const std::string& label) = 0;
    virtual Status show(const std::string& label) = 0;
    virtual Status set_focus(const std::string& label) = 0;
    virtual Status close(const std::string& label) = 0;
};

// Succeeds at once, touching no window, while another attempt runs or after the reveal.
// Errors: "main window is unavailable", "show main window: …", "close splash window: …".
// A focus failure is only reported on the standard error stream.
Status reveal_main_window(RevealTarget& target, StartupState& state);

// Through the shell's windows; without an attached shell "main" is unavailable.
Status reveal_main_window(ShellWindows& windows, StartupState& state);
Status reveal_main_window(shell::WindowControl* windows, StartupState& state);

}  // namespace kestil::app
