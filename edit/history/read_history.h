// The stored undo and redo lists of one item. A stored history counts only while it belongs to the
// item's current edit (its `cur` holds the same edit as media.edit, NULL matching NULL); any other
// state gives two empty lists, never an error. The lists are returned as stored.
#pragma once

#include <cstdint>

#include "common/result.h"
#include "edit/model/edit.h"
#include "library/db.h"

namespace kestil::edit {

// Reads on a read-only connection of its own and takes no lock. A list whose text cannot be read
// comes back empty (the other is still returned); database failures are the error.
Result<EditHistory> read_edit_history(const DataPaths& paths, std::int64_t media_id);

}  // namespace kestil::edit
