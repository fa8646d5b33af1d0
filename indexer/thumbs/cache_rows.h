// Single-row access to the thumbnail cache: a stored thumbnail, a stored sprite and its sample
// duration, and storing one sprite. The cache writer uses its own batch statements instead.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "indexer/video/sprite_rows.h"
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

using video::insert_sprite;
using video::read_sprite_blob;

}  // namespace kestil::thumbs
