// The grid and folder listing: every visible item that passes the filter, in the
// saved sort, with one group per folder in order of first appearance.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/query/concept_index.h"
#include "library/query/listing_filter.h"
#include "library/query/query_error.h"
#include "library/query/sql_params.h"
#include "library/sqlite.h"

namespace kestil::query {

// Which items the library shows at all; binds ?1 = the include-media id (or -1).
// Written for `media m JOIN folder f`: the folder is managed and the item is shown.
extern const std::string kVisibilityRule;
// The second half of it alone, on `media m`: the item is no hidden duplicate.
extern const char* const kShownItemRule;

struct FolderGroupRow {
    std::int64_t id = 0;
    std::string name;
    std::uint32_t count = 0;
    // Earliest capture time over all media of the folder, listed or not.
    std::optional<std::int64_t> taken_at;
};

// The listing statement and its values, on `media m` alone. The rows come
// unordered, with one more column (the sort key) after the grid columns, and
// without the managed-folder test; the listing applies both in memory against the
// folder table read in the same snapshot, because SQLite's sorter needs seconds
// for a million wide rows and the folder join a look-up per row.
struct GridQuery {
    std::string sql;
    SqlParams params;
};
QueryResult<GridQuery> grid_query(const ListingFilter& filter, const ConceptIndex& concepts);

}  // namespace kestil::query
