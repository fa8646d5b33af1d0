// Bodies of the grid, folders and timeline commands.
#include "app/browse/listing_commands.h"

#include "app/browse/grid_reply.h"
#include "app/browse/thumb_cache_lookup.h"
#include "common/json_writer.h"
#include "library/query/grid_items.h"
#include "library/query/timeline.h"
#include "library/read_pool.h"

namespace kestil::browse {

// Answers the page's three listing requests by merging its filter with the saved options and
// querying the library database over pooled connections. The grid is handed on to
// build_grid_response; folders runs the same item query but keeps only its groups; the timeline
// counts by month and learns through a callback which videos have a current thumbnail. The filter
// is moved into the merge, so it must not be read after that call.
Result<std::string> grid_command(const DataPaths& paths, FilterArg filter, const ListingOptions& options,
                                 const query::ConceptIndex& concepts) {
    return build_grid_response(paths, filter_with_options(std::move(filter), options), concepts);
}

Result<std::string> folders_command(const DataPaths& paths, FilterArg filter, const ListingOptions& options,
                                    const query::ConceptIndex& concepts) {
    auto source = query::pooled_listing_source(paths.library_db);
    if (!source) return err(source.error().display());
    auto listing = query::list_grid_items(source->source, filter_with_options(std::move(filter), options), concepts);
    if (!listing) return err(listing.error().text);
    std::vector<FolderGroup> groups;
    groups.reserve(listing->groups.size());
    // The names can be moved out because the listing is discarded on return. The counts are the
    // query's own, with no thumbnail test, and the empty first_index keeps that key out of the
    // JSON.
    for (auto& g : listing->groups) groups.push_back({g.id, std::move(g.name), g.count, g.taken_at, std::nullopt});
    return write_group_list(groups);
}

Result<std::string> timeline_command(const DataPaths& paths, FilterArg filter, const ListingOptions& options,
                                     const query::ConceptIndex& concepts) {
    auto lease = db::ReadPool::shared().acquire(paths.library_db);
    if (!lease) return err(lease.error().display());
    // The grid leaves out a video until its thumbnail is in the cache: so does the count.
    const query::ListedVideos listed =
        [&](const std::vector<std::int64_t>& ids) -> query::QueryResult<std::unordered_set<std::int64_t>> {
        // The thumbnail database is opened only if the count calls back, and the lease ends with
        // each call. The library lease above stays held throughout.
        auto thumbs = db::ReadPool::shared().acquire(paths.thumbs_db);
        // Wrapped as a query error so that it can pass through timeline_counts and come out below
        // as the command's error text.
        if (!thumbs) return err(query::QueryError::database(thumbs.error().display()));
        return ids_with_current_thumbnail(thumbs->conn(), ids);
    };
    auto months =
        query::timeline_counts(lease->conn(), filter_with_options(std::move(filter), options), concepts, listed);
    if (!months) return err(months.error().text);
    JsonWriter w;
    // Without any months the array is opened and closed at once, so the reply is an empty array,
    // not an error.
    w.begin_array();
    for (const auto& m : *months) {
        w.begin_object();
        w.field("year", static_cast<std::int64_t>(m.year));
        w.field("month", static_cast<std::uint64_t>(m.month));
        w.field("photos", static_cast<std::uint64_t>(m.photos));
        w.field("videos", static_cast<std::uint64_t>(m.videos));
        w.end_object();
    }
    w.end_array();
    return w.take();
}

}  // namespace kestil::browse
