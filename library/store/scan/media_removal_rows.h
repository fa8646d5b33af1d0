// Removing media rows: their thumbnail cache rows, the re-pointing of duplicate links to a
// surviving copy, the rows themselves, and the touched folders' sort keys.
#pragma once

#include <cstdint>
#include <vector>

#include "library/sqlite.h"

namespace kestil::store::scan {

// The thumbnails, sprites, edited renders and failures of the media, in a thumbs.db transaction
// of its own.
db::SqlStatus delete_thumb_cache_rows(db::Connection& thumbs, const std::vector<std::int64_t>& ids);

// The folders of the media, each once, in the order of the ids.
db::SqlResult<std::vector<std::int64_t>> folders_of_media(db::Connection& library,
                                                          const std::vector<std::int64_t>& ids);

// Inside the caller's transaction: deletes the media rows. A removed original's first surviving
// duplicate (managed folders first) becomes the original of the others; the ids so promoted, in
// promotion order.
db::SqlResult<std::vector<std::int64_t>> delete_media_rows(db::Connection& library,
                                                           const std::vector<std::int64_t>& ids);

// Inside the caller's transaction: each folder's sort key again, and the folder dropped when it
// has no media left.
db::SqlStatus refresh_or_drop_folders(db::Connection& library, const std::vector<std::int64_t>& folders);

}  // namespace kestil::store::scan
