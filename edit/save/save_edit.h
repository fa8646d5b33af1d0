// Saving one item's edit, with its undo and redo lists when the page sends them. The three stores
// change in one order: the folder's sidecar first, then media.edit, the folder's recorded sidecar
// time and the history row together in one transaction. When the transaction fails after the
// sidecar was written, the sidecar's previous value is put back.
//
// Locks, in this order: the edit-operation lock (the whole save; the caller holds the media write
// gate around it), the sidecar lock (inside each sidecar call only), the library writer lock (only
// around the transaction, given back before a sidecar restore).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "edit/model/edit.h"
#include "library/db.h"

namespace kestil::edit {

// The folder paths whose sidecar could not be written (their edit is in the database only), at
// most one; empty on success and when the id has no media row. The item may be a photo or a video,
// in any folder. Errors are texts for the page: the database error, the plain texts below, or the
// translated `indexer.edit_restore_failed` when the sidecar could not be put back either.
Result<std::vector<std::string>> save_edit(const DataPaths& paths, std::int64_t media_id, const Edit& edit,
                                           const std::optional<EditHistory>& history);

inline constexpr const char* kPhotoChangedText = "photo changed before edit could be saved";

}  // namespace kestil::edit
