// Photos and videos per calendar month of capture, newest month first, for the
// page's timeline. Uses the grid's visibility rule and filter without its dates.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_set>
#include <vector>

#include "library/query/concept_index.h"
#include "library/query/listing_filter.h"
#include "library/query/query_error.h"
#include "library/sqlite.h"

namespace kestil::query {

struct TimelineMonth {
    std::int32_t year = 0;
    std::uint8_t month = 0;
    std::uint32_t photos = 0;
    std::uint32_t videos = 0;
    bool operator==(const TimelineMonth&) const = default;
};

// The ids among the given videos that the grid lists (it leaves out a video until its
// thumbnail is in the cache).
using ListedVideos = std::function<QueryResult<std::unordered_set<std::int64_t>>(const std::vector<std::int64_t>&)>;

// Capture times outside SQLite's calendar (years 0000-9999) have no month; they are
// left out of the counts instead of failing the whole list. With `listed`, a video
// counts only when the grid lists it, and a month left with nothing is not listed.
QueryResult<std::vector<TimelineMonth>> timeline_counts(db::Connection& conn, const ListingFilter& filter,
                                                        const ConceptIndex& concepts,
                                                        const ListedVideos& listed = {});

}  // namespace kestil::query
