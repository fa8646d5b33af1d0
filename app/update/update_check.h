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

// Whether a failure is news for the page. A check the user asked for stores its failure in
// the status, which every page then shows; a background check's failure is only replied,
// so the status goes back to what it was before the check (no network is no news).
enum class CheckKind { Asked, Background };

// The new status, or the failure text (stored in the status for a check that was asked for).
Result<UpdateStatus> run_update_check(UpdateSlots& slots, const UpdateSettings& settings, const SteadyNow& now,
                                      CheckKind kind = CheckKind::Asked);

}  // namespace kestil::app::update
