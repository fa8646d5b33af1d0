// check_update: ask the release server whether a newer release exists and record the
// answer in the slots. Blocking (network); run it off the dispatcher's thread.
#pragma once

#include <chrono>
#include <functional>

#include "app/update/update_settings.h"
#include "app/update/update_slots.h"
#include "common/result.h"

namespace kestil::app::update {

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

// The new status, or the failure text (which is also stored in the status).
Result<UpdateStatus> run_update_check(UpdateSlots& slots, const UpdateSettings& settings, const SteadyNow& now);

}  // namespace kestil::app::update
