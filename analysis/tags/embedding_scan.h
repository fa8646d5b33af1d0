// The reading half of the semantic search: the search rows scored as they stream past, kept only
// while they rank among the best `limit`.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "analysis/tags/embedding_scoring.h"
#include "analysis/tags/stored_embeddings.h"
#include "library/store/auto_tags/embedding_rows.h"

namespace kestil::tags {

// The best `limit` hits offered so far. Memory is bounded by the limit, not by the rows read.
class HitCollector {
public:
    explicit HitCollector(std::size_t limit) : limit_(limit) {}
    // Whether a hit of this score and id would be kept now.
    bool wants(float score, std::int64_t media_id) const;
    void offer(ImageSearchHit hit);
    // The kept hits in search order.
    std::vector<ImageSearchHit> take_sorted();
    // Adds another collector's hits (same limit).
    void merge(HitCollector&& other);

private:
    std::size_t limit_;
    std::vector<ImageSearchHit> heap_;  // worst kept hit first
};

// Streams search rows into a sink (store::auto_tags::read_search_rows, or a range reader).
using SearchRowSource = std::function<db::SqlStatus(const store::auto_tags::SearchRowSink&)>;

// Scores each row that `read` streams with a usable embedding blob into `hits`. A column of the
// wrong type ends the read with its error.
db::SqlStatus score_search_rows(const SearchRowSource& read, const ScoringQuery& query, HitCollector& hits);

}  // namespace kestil::tags
