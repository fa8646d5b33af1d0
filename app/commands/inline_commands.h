// Small synchronous commands that glue the page to other subsystems' services:
// notify_library_interaction.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/core/app_state.h"
#include "app/events/app_event_hub.h"
#include "common/poison_mutex.h"
#include "library/db.h"
#include "platform/shell/shell_api.h"

namespace kestil::app {

// Stores now as the last library interaction; a poisoned lock stores nothing.
void note_library_interaction(InteractionClock& clock);

}  // namespace kestil::app
