// Holding the scan back while the user works in the library view: work resumes once the
// view has been quiet for 700 ms, looking again at most every 20 ms.
#pragma once

#include <chrono>

#include "analysis/tags/runtime/auto_tag_runtime_state.h"

namespace kestil::tags {

inline constexpr auto kInteractionQuietTime = std::chrono::milliseconds(700);
inline constexpr auto kInteractionPauseStep = std::chrono::milliseconds(20);

// True when the scan may go on (no interaction for 700 ms, none ever, or an unusable
// lock), false when a stop was requested meanwhile. The lock is held only to read.
bool wait_for_interaction_pause(AutoTagRuntimeState& state);

}  // namespace kestil::tags
