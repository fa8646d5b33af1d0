// Starting, cancelling and reading a duplicate review: the state changes behind the four review
// commands. Errors are already translated texts (duplicates.lock_failed, duplicates.busy,
// duplicates.not_ready), ready to be a command's reply.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "indexer/duplicates/review_state.h"

namespace kestil::duplicates {

// Hands a job to the blocking pool; false when the pool refuses it (it is stopping).
using JobSubmitter = std::function<bool(std::function<void()> job)>;
// The review job itself, given its cancel flag.
using ReviewJob = std::function<void(std::shared_ptr<CancelFlag> cancel)>;

// Refused while `busy` (a review or an action runs) and on a poisoned lock; nothing changes then.
// Otherwise resets the state to "running" with zero counters, no error and no groups, installs a
// new cancel flag, submits the job and replies the status as it is then (possibly already
// "done"). A job the pool refuses ends as a failure at once, so `busy` never stays set.
Result<DuplicateReviewStatus> start_duplicate_review(const std::shared_ptr<DuplicateReviewState>& state,
                                                     const JobSubmitter& submit, ReviewJob job);

// Raises the current job's flag, if any; without a job it does nothing. Fails only on a poisoned
// cancel lock.
Status cancel_duplicate_review(DuplicateReviewState& state);

// A copy of the groups of a review that is "done" (as an action left them); duplicates.not_ready
// in any other phase.
Result<std::vector<DuplicateGroup>> duplicate_review_groups(DuplicateReviewState& state);

}  // namespace kestil::duplicates
