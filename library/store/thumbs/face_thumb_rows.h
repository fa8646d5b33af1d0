// The cached face crops of thumbs.db (table face_thumb): one row per face, valid while its source key
// matches the face's current photo and box. Only the face crop writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "library/sqlite.h"

namespace kestil::store::thumbs {

// The crop stored for the face under exactly this key; none when there is no such row.
db::SqlResult<std::optional<std::vector<std::uint8_t>>> read_face_thumb(db::Connection& thumbs, std::int64_t face_id,
                                                                        std::string_view source_key);

// Stores the crop, replacing whatever the face had.
db::SqlStatus write_face_thumb(db::Connection& thumbs, std::int64_t face_id, std::string_view source_key,
                               std::span<const std::uint8_t> jpeg);

}  // namespace kestil::store::thumbs
