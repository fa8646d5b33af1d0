// Keeping duplicate links inside the managed library: a copy in a managed folder must never name
// as its original a row whose folder is no longer managed.
#pragma once

#include "library/sqlite.h"

namespace kestil::store::duplicates {

// For every row of an unmanaged folder that copies in managed folders still name, the managed
// copy with the lowest id becomes the original of the whole group (the old original included).
// Runs inside the caller's transaction under the library writer lock it holds; the first
// failing statement is returned and the caller must not commit.
db::SqlStatus maintain_duplicate_links(db::Connection& conn);

}  // namespace kestil::store::duplicates
