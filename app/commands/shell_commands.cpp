// The shell's own command: the page in "main" reports that it has started.
#include "app/core/app_services.h"
#include "app/commands/register.h"
#include "app/core/startup_reveal.h"

namespace kestil::app {

Status register_shell_commands(CommandRegistry& registry) {
    return registry.add(
        "startup_ready",
        [](CommandCall& call) {
            if (call.window != "main") return error_reply("startup_ready is only available to the main window");
            auto revealed = reveal_main_window(*call.services.handle().windows, call.services.startup());
            return revealed ? null_reply() : error_reply(revealed.error());
        },
        NeedsState::No);
}

}  // namespace kestil::app
