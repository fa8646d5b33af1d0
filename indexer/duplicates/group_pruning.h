// The end of a duplicate action in the review state: `busy` cleared and the handled items dropped
// from the review's groups, so the page and the next action see what is left.
#pragma once

#include <cstdint>
#include <vector>

#include "indexer/duplicates/review_state.h"

namespace kestil::duplicates {

// Under the review state lock: clears `busy`, removes the items whose id is in `ids` (order of
// the rest kept), drops groups left with fewer than two items, sets group_count, and returns a
// copy of the groups left. With no ids it only clears `busy`. A poisoned lock changes nothing
// and gives an empty list.
std::vector<DuplicateGroup> prune_trashed_from_groups(DuplicateReviewState& state, const std::vector<std::int64_t>& ids);

}  // namespace kestil::duplicates
