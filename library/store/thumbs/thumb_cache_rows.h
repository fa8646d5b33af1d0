// Single-row reads and writes of the thumbnail cache (thumbs.db) that several callers share.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "library/sqlite.h"

namespace kestil {

// The stored scrub sprite of the media; nothing when it has no row.
db::SqlResult<std::optional<std::vector<std::uint8_t>>> read_sprite_blob(db::Connection& conn,
                                                                         std::int64_t media_id);

// Replaces any row of the media; a NULL duration when absent. No transaction of its own.
db::SqlStatus insert_sprite(db::Connection& conn, std::int64_t media_id, const std::vector<std::uint8_t>& jpeg,
                            std::optional<std::int64_t> sample_duration_ms);

}  // namespace kestil
