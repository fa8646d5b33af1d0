// The thumbnail cache questions of browsing, answered by the thumbnail cache rows of the store.
#include "app/browse/thumb_cache_lookup.h"

#include "library/store/thumbs/thumb_cache_rows.h"

namespace kestil::browse {

using query::QueryError;

// Collects the ids into a set, so an id given twice appears once. On an error the partly filled
// set is dropped and only the error is returned.
query::QueryResult<std::unordered_set<std::int64_t>> ids_with_current_thumbnail(db::Connection& thumbs,
                                                                                const std::vector<std::int64_t>& ids) {
    std::unordered_set<std::int64_t> found;
    found.reserve(ids.size());
    if (auto r = for_each_current_thumbnail(thumbs, ids, [&](std::int64_t id) { found.insert(id); }); !r)
        return err(std::move(r).error());
    return found;
}

// Pins the revision to kCurrentThumbRev, so both lookups share one meaning of current. Check the
// status before relying on what was handed to found.
query::QueryStatus for_each_current_thumbnail(db::Connection& thumbs, const std::vector<std::int64_t>& ids,
                                              const std::function<void(std::int64_t)>& found) {
    if (auto r = store::thumbs::for_each_current_thumbnail(thumbs, ids, kCurrentThumbRev, found); !r)
        return err(QueryError::of(r.error()));
    return {};
}

query::QueryResult<std::optional<SpriteRow>> sprite_sample_duration(db::Connection& thumbs, std::int64_t id) {
    // A missing row is a success holding an empty optional; only a failed lookup becomes an error.
    auto row = store::thumbs::sprite_sample_duration(thumbs, id);
    if (!row) return err(QueryError::of(row.error()));
    return std::move(*row);
}

}  // namespace kestil::browse
