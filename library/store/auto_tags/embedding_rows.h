// Reads of the photo embeddings that complete auto-tag scans stored: one photo's embedding, and the
// rows of the semantic search streamed to a caller that scores them. Only reads; read-only
// connections suffice.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "library/sqlite.h"

namespace kestil::store::auto_tags {

// The stored embedding of the media's current complete scan of `model_key` (and of `vocab_rev` when
// given), decoded, when its blob is exactly kEmbeddingBlobBytes; none otherwise.
db::SqlResult<std::optional<std::vector<float>>> read_cached_embedding(db::Connection& conn, std::int64_t media_id,
                                                                       std::string_view model_key,
                                                                       std::optional<std::int64_t> vocab_rev);

// One row of the search: a current photo embedding of the model. The texts and the blob are valid
// only during the call that receives the row.
struct SearchRow {
    std::int64_t media_id = 0;
    std::string_view filename;
    std::optional<std::span<const std::uint8_t>> embedding;  // none for NULL
    std::string_view folder;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;   // seconds x 10^9 when the index only knows seconds
    bool mtime_precise = false;  // the index holds the nanoseconds
};
using SearchRowSink = std::function<void(const SearchRow&)>;

// Every current photo embedding of `model_key`, in the order the statement walks them. A column of
// the wrong type ends the read with its error; the rows before it were given.
db::SqlStatus read_search_rows(db::Connection& conn, std::string_view model_key, const SearchRowSink& each);

// The same rows, one range of media ids at a time, with one statement kept for every range: the
// reader of a search split over several connections.
class SearchRangeReader {
public:
    static db::SqlResult<SearchRangeReader> open(db::Connection& conn);
    // The rows whose media id lies in [low, high].
    db::SqlStatus read(std::string_view model_key, std::int64_t low, std::int64_t high, const SearchRowSink& each);

private:
    explicit SearchRangeReader(db::Statement st) : st_(std::move(st)) {}
    db::Statement st_;
};

// The lowest and highest media id of auto_tag_scan; none for an empty table.
struct MediaIdBounds {
    std::int64_t min = 0;
    std::int64_t max = 0;
};
db::SqlResult<std::optional<MediaIdBounds>> read_scan_id_bounds(db::Connection& conn);

}  // namespace kestil::store::auto_tags
