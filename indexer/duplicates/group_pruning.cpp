// Pruning the review's groups after an action.
#include "indexer/duplicates/group_pruning.h"

#include <algorithm>
#include <unordered_set>

namespace kestil::duplicates {

// Edits the shared groups in place and copies them before the lock is released, so the returned
// list matches the state. Handling one item of a pair removes the whole group, while a group of
// three stays with two.
std::vector<DuplicateGroup> prune_trashed_from_groups(DuplicateReviewState& state, const std::vector<std::int64_t>& ids) {
    auto fields = state.review.lock();
    if (fields.poisoned()) return {};
    fields->busy = false;
    const std::unordered_set<std::int64_t> handled(ids.begin(), ids.end());
    auto& groups = fields->groups;
    for (auto& g : groups)
        std::erase_if(g.items, [&](const DuplicateItem& item) { return handled.count(item.id) > 0; });
    std::erase_if(groups, [](const DuplicateGroup& g) { return g.items.size() < 2; });
    fields->counters.group_count = groups.size();
    return groups;
}

}  // namespace kestil::duplicates
