// Single-row read of the thumbnail cache: a stored thumbnail (sprite rows are read and written through
// library/store/thumbs/thumb_cache_rows.h). The cache writer uses its own batch statements instead.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "library/sqlite.h"

namespace kestil::thumbs {

// The thumbnail bytes whatever their revision; nothing when there is no row.
db::SqlResult<std::optional<std::vector<std::uint8_t>>> read_thumb_blob(db::Connection& conn, std::int64_t media_id);

}  // namespace kestil::thumbs
