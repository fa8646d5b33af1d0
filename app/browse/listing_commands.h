// The listing commands of the page: grid (bytes), folders and timeline (JSON).
// Each reads on kept read-only connections of its own (db::ReadPool) and takes
// no process-wide lock. The
// caller reads `filter` (filter_arg_from_value) and copies the listing options under
// the options lock; these run the slow part and may be called on a worker thread.
#pragma once

#include <string>

#include "app/browse/filter_arg.h"
#include "common/result.h"
#include "library/db.h"
#include "library/query/concept_index.h"

namespace kestil::browse {

// Command `grid`: the binary reply bytes, or the error text.
Result<std::string> grid_command(const DataPaths& paths, FilterArg filter, const ListingOptions& options,
                                 const query::ConceptIndex& concepts);

// Command `folders`: a JSON array of {id, name, count, taken_at}, counting every
// listed row (videos without a thumbnail too).
Result<std::string> folders_command(const DataPaths& paths, FilterArg filter, const ListingOptions& options,
                                    const query::ConceptIndex& concepts);

// Command `timeline`: a JSON array of {year, month, photos, videos}, newest first;
// the filter's date range is ignored.
Result<std::string> timeline_command(const DataPaths& paths, FilterArg filter, const ListingOptions& options,
                                     const query::ConceptIndex& concepts);

}  // namespace kestil::browse
