// The two questions browsing asks the thumbnail cache (thumbs.db): which videos
// have a current thumbnail, and how long a video's scrub sprite spans.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_set>
#include <vector>

#include "library/query/query_error.h"
#include "library/sqlite.h"
#include "library/store/thumbs/thumb_cache_rows.h"

namespace kestil::browse {

// A thumbnail of this revision or later is current.
inline constexpr std::int64_t kCurrentThumbRev = 2;

// The ids among `ids` that have a current `thumb` row; ids bound 400 per statement.
query::QueryResult<std::unordered_set<std::int64_t>> ids_with_current_thumbnail(db::Connection& thumbs,
                                                                                const std::vector<std::int64_t>& ids);
// The same test, handing each id found to `found`.
query::QueryStatus for_each_current_thumbnail(db::Connection& thumbs, const std::vector<std::int64_t>& ids,
                                              const std::function<void(std::int64_t)>& found);

using store::thumbs::SpriteRow;

// The sprite row of a media, or nothing when it has none.
query::QueryResult<std::optional<SpriteRow>> sprite_sample_duration(db::Connection& thumbs, std::int64_t id);

}  // namespace kestil::browse
