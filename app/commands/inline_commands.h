// Small synchronous commands that glue the page to other subsystems' services:
// notify_library_interaction.
#pragma once

#include "app/state/app_state.h"

namespace kestil::app {

// Stores now as the last library interaction; a poisoned lock stores nothing.
void note_library_interaction(InteractionClock& clock);

}  // namespace kestil::app
