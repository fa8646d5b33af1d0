// The small glue commands.
#include "app/commands/inline_commands.h"

#include "app/core/app_services.h"
#include "app/commands/register.h"

namespace kestil::app {

// Records when the page last touched the library, on the steady clock, so wall clock changes do
// not affect it. The command answers null even when nothing was stored.
void note_library_interaction(InteractionClock& clock) {
    auto guard = clock.lock();
    if (!guard.poisoned()) *guard = std::chrono::steady_clock::now();
}

Status register_inline_commands(CommandRegistry& registry) {
    return registry.add("notify_library_interaction", [](CommandCall& call) {
        note_library_interaction(*call.state->last_interaction);
        return null_reply();
    });
}

}  // namespace kestil::app
