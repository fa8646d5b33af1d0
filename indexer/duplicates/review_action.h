// The duplicate review's action: the ticked copies of the review's groups go to the Trash, or are
// excluded from the library while their files stay. The request is refused as a whole when the
// review is not done, another review or action runs, or the selection no longer fits the groups
// shown or the disk; after that each item is handled on its own and a failing item never stops
// the others.
//
// Linux has no share modes to keep a keeper and a target still while a target is checked and
// moved, so both are checked again after the move: when the keeper or the moved file is no
// longer exactly what was proved byte-identical (same file, size and time), the file comes back
// out of the Trash and the item fails as stale.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "indexer/duplicates/action_outcome.h"
#include "indexer/duplicates/review_state.h"
#include "library/db.h"
#include "platform/desktop/trash/trash_mover.h"

namespace kestil::duplicates {

struct DuplicateActionReply {
    std::vector<std::int64_t> completed;  // in the order of the selected ids
    std::vector<FailedItem> failed;       // item failures first, then those of the final step
    std::vector<DuplicateGroup> groups;   // the review's groups once the completed ids are gone
    std::vector<std::int64_t> thumbnail_ids;  // promoted copies that need thumbnails; not sent
};

inline constexpr const char* kChangedAroundMoveText = "移動の前後で保持項目または対象が変わりました";

// Runs the whole action on the calling thread. Errors are translated texts for the command's
// reply: duplicates.select_items, duplicates.lock_failed, duplicates.busy, or the failure key of
// a refused request. `busy` is set for the action's run and cleared on every way out, an
// exception included.
Result<DuplicateActionReply> apply_duplicate_review_action(const std::shared_ptr<DuplicateReviewState>& state,
                                                           const DataPaths& paths,
                                                           const std::vector<std::int64_t>& selected,
                                                           const std::vector<std::int64_t>& keepers,
                                                           DuplicateActionKind kind,
                                                           const platform::TrashSeams& trash_seams = {});

}  // namespace kestil::duplicates
