// Whether a media row is still there and the size stored in it, as the thumbnail cache writer
// checks them before it stores a thumbnail's colour and size or a failure.
#pragma once

#include <cstdint>
#include <optional>

#include "library/sqlite.h"

namespace kestil::store::media {

struct StoredSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// The stored width and height of media `media_id`; nothing without a media row.
db::SqlResult<std::optional<StoredSize>> stored_size(db::Connection& conn, std::int64_t media_id);

// Whether media `media_id` has a row.
db::SqlResult<bool> media_exists(db::Connection& conn, std::int64_t media_id);

}  // namespace kestil::store::media
