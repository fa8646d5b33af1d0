// Taking a file the mover has just trashed back out of the Trash, for callers that find after
// the move that it should not have gone (a duplicate whose keeper changed meanwhile).
#pragma once

#include <string>

#include "common/result.h"
#include "platform/desktop/trash/trash_mover.h"

namespace kestil::platform {

// Renames `trashed.trash_path` back to `original_path` (absolute) when the entry is still the
// file `expected` names, and removes its ".trashinfo" record. Never replaces a file that has
// taken the original path meanwhile: then the file stays in the Trash, where the user can
// restore it, and the call fails.
Result<void, TrashError> restore_from_trash(const TrashedFile& trashed, const std::string& original_path,
                                            const RecycleTargetIdentity& expected);

}  // namespace kestil::platform
