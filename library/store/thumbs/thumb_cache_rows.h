// Reads and writes of the thumbnail cache (thumbs.db) that several callers share.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "library/sqlite.h"

namespace kestil::store::thumbs {

// The stored thumbnail of the media whatever its revision; nothing when it has no row.
db::SqlResult<std::optional<std::vector<std::uint8_t>>> read_thumb_blob(db::Connection& conn, std::int64_t media_id);

// The stored scrub sprite of the media; nothing when it has no row.
db::SqlResult<std::optional<std::vector<std::uint8_t>>> read_sprite_blob(db::Connection& conn,
                                                                         std::int64_t media_id);

// Replaces any row of the media; a NULL duration when absent. No transaction of its own.
db::SqlStatus insert_sprite(db::Connection& conn, std::int64_t media_id, const std::vector<std::uint8_t>& jpeg,
                            std::optional<std::int64_t> sample_duration_ms);

// The ids among `ids` that have a `thumb` row of revision `min_rev` or later, each handed to
// `found`; ids bound at most 400 a statement (full chunks share one prepared statement).
db::SqlStatus for_each_current_thumbnail(db::Connection& conn, const std::vector<std::int64_t>& ids,
                                         std::int64_t min_rev, const std::function<void(std::int64_t)>& found);

struct SpriteRow {
    std::optional<std::int64_t> sample_duration_ms;  // NULL in rows of older builds
};

// The sprite row of a media, or nothing when it has none.
db::SqlResult<std::optional<SpriteRow>> sprite_sample_duration(db::Connection& conn, std::int64_t media_id);

}  // namespace kestil::store::thumbs
