// Reads over the photo embeddings that complete auto-tag scans stored: one photo's embedding for the
// scan to rank again, and the semantic search that scores every current photo against a query.
//
// A stored embedding counts only while it is current: a complete scan row of the requested model
// whose size and time equal the media row's file identity, in a managed folder, no duplicate (and,
// for the search, a photo with a non-null embedding). A blob that is not exactly 3,072 bytes, or whose
// vector has a non-finite value or no length, counts as no embedding: never an error.
// Both take no lock and only read, on the caller's connection (read-only suffices).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library/db.h"

namespace kestil::tags {

// The stored 768 values when current and usable; the optional revision narrows to scans of it.
db::DbResult<std::optional<std::vector<float>>> cached_image_embedding(db::Connection& conn, std::int64_t media_id,
                                                                       std::string_view model_key,
                                                                       std::optional<std::int64_t> vocab_rev);

struct ImageSearchHit {
    std::int64_t media_id = 0;
    std::string filename;
    std::string path;  // the folder's path joined with the file name
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;   // seconds × 10^9 when the index only knows seconds
    bool mtime_precise = false;  // the index holds the nanoseconds
    float score = 0.0f;          // cosine in [-1, 1]
    bool operator==(const ImageSearchHit&) const = default;
};
using SemanticSearchHit = ImageSearchHit;

// How a search reads the table. The default reads a large table over several read-only connections,
// each scanning its own ranges of media ids; all of them see one state of the database (checked
// with PRAGMA data_version, read again until no commit falls in between, else read on the caller's
// connection alone). Small tables, a caller inside a transaction and an in-memory database are read
// with the one statement on the caller's connection.
struct SearchPlan {
    unsigned connections = 0;                // 0: one per processor, at most 8
    std::int64_t min_parallel_ids = 65536;   // id spans below this use the one statement
    std::int64_t ids_per_chunk = 0;          // 0: chosen from the span and the connections
    std::function<void()> between_snapshots;  // test seam: runs while the readers take their snapshots
};

// Every current photo embedding of `model_key` scored against `query`: the best `limit`, by score
// descending (total order of floats), equal scores by media id ascending. A query that is not 768
// finite values with a positive finite length, or a limit of 0, gives no hits without reading.
db::DbResult<std::vector<ImageSearchHit>> search_image_embeddings(db::Connection& conn, std::string_view model_key,
                                                                  std::span<const float> query, std::size_t limit,
                                                                  const SearchPlan& plan = {});

// Whether `a` ranks before `b` in a search's order.
bool ranks_before(const ImageSearchHit& a, const ImageSearchHit& b);

}  // namespace kestil::tags
