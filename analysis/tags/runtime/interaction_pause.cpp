// The interaction pause.
#include "analysis/tags/runtime/interaction_pause.h"

#include <algorithm>
#include <thread>

namespace kestil::tags {

// Sleeps in short steps until the latest interaction is old enough, reading the time anew in each
// round so that a fresh interaction extends the wait. If the last one was 650 ms ago, 50 ms
// remain, slept as about 20, 20 and 10.
bool wait_for_interaction_pause(AutoTagRuntimeState& state) {
    using Clock = std::chrono::steady_clock;
    while (!state.stop_requested.load()) {
        Clock::duration remaining;
        {
            auto last = state.last_interaction->lock();
            if (last.poisoned() || !last->has_value()) return true;
            const auto deadline = **last + kInteractionQuietTime;
            const auto now = Clock::now();
            if (now >= deadline) return true;
            remaining = deadline - now;
        }
        // The lock is released before sleeping, so recording an interaction is not held up. The
        // short step also bounds how long a stop request goes unnoticed.
        std::this_thread::sleep_for(std::min<Clock::duration>(remaining, kInteractionPauseStep));
    }
    return false;
}

}  // namespace kestil::tags
