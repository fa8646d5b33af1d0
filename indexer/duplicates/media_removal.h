// Removing media items the user selected in the library: "trash" moves each file to the Trash and
// then removes its row; "exclude" marks each file excluded in its folder's sidecar and removes
// its row while the file stays. Only bad input fails the whole call; every other problem is a
// failed item beside the completed ids.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "indexer/duplicates/action_outcome.h"
#include "indexer/duplicates/gone_files.h"
#include "library/db.h"
#include "platform/desktop/trash/trash_mover.h"

namespace kestil::duplicates {

// The file of a media item, or that it is gone (see gone_files.h).
struct RemovalPath {
    bool missing = false;
    std::string canonical;  // every link resolved; empty when missing
};

// The item must be a photo or video of a managed folder whose stored name is one plain name
// (else StaleItem / UnsafePath). A directory, a link or any other non-regular file at the path,
// or a file whose resolved parent is not its folder, is UnsafePath. A file that is not there
// counts as missing only when it is gone (GoneFileCheck); otherwise StaleItem.
DuplicateResult<RemovalPath> managed_media_path_for_removal(const DataPaths& paths, std::int64_t id,
                                                            GoneFileCheck& gone);

struct RemovalOutcome {
    std::vector<std::int64_t> completed;
    std::vector<FailedItem> failed;
    std::vector<std::int64_t> promoted;  // copies promoted by the row removal; not sent to the page
};

// Ids above zero are kept once each, in order; the others are dropped. No id left: the error is
// the translated duplicates.select_items. Blocks; run it off the page's threads.
Result<RemovalOutcome> remove_media_items_body(const DataPaths& paths, DuplicateActionKind kind,
                                               const std::vector<std::int64_t>& ids,
                                               const platform::TrashSeams& trash_seams = {});

}  // namespace kestil::duplicates
