// Single-row reads of the thumbnail cache: a stored thumbnail and a stored sprite's sample duration
// (the sprite row itself is read and written through library/store/thumbs/thumb_cache_rows.h). The cache writer
// uses its own batch statements instead.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "library/sqlite.h"

namespace kestil::thumbs {

// The thumbnail bytes whatever their revision; nothing when there is no row.
db::SqlResult<std::optional<std::vector<std::uint8_t>>> read_thumb_blob(db::Connection& conn, std::int64_t media_id);

// A sprite row's duration: no row, a row written before the column existed (NULL), or the value.
struct SpriteDuration {
    bool row = false;
    std::optional<std::int64_t> duration_ms;
};
db::SqlResult<SpriteDuration> sprite_sample_duration(db::Connection& conn, std::int64_t media_id);

}  // namespace kestil::thumbs
