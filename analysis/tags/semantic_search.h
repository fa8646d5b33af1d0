// The semantic search of the page: a text query's embedding, from the auto-tag worker, scored
// against every current photo embedding; the best 40 kept, those whose files changed since their
// scan dropped.
//
// The worker side belongs to the auto-tag runtime, which implements QueryEmbeddingProvider: it
// admits the search (refusing it while other auto-tag work runs or without a prepared model), runs
// its worker for the query, hands the embedding to the scorer given here, and shows the outcome in
// its status. This file holds the query rule, the scorer and the reply.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/tags/stored_embeddings.h"
#include "common/result.h"

namespace kestil::tags {

inline constexpr std::size_t kSearchResultLimit = 40;
inline constexpr std::size_t kMaxQueryCharacters = 300;

// The query trimmed of Unicode white space, 1 to 300 characters (scalar values); else the message
// "autoTags.queryLength" in the process locale.
Result<std::string> search_query_text(std::string_view query);

// Scores one query embedding: the hits, or a failure text ("library_open_failed: …",
// "indexed_photos_query_failed: …") for the runtime to turn into its message.
using QueryScorer = std::function<Result<std::vector<SemanticSearchHit>>(std::span<const float> embedding)>;

class QueryEmbeddingProvider {
public:
    virtual ~QueryEmbeddingProvider() = default;
    // The key under which the scans store embeddings of the worker's model.
    virtual std::string model_key() const = 0;
    // Admission, the worker's embedding of `query` (already trimmed), `score` with it, then the
    // status. Returns score's hits, or the message the command fails with (translated).
    virtual Result<std::vector<SemanticSearchHit>> with_query_embedding(std::string_view query,
                                                                        const QueryScorer& score) = 0;
    // Whether the file at the hit's path still has the hit's size and modification time (whole
    // seconds when the index only knows seconds).
    virtual bool file_unchanged(const SemanticSearchHit& hit) = 0;
};

// Where the program has no auto-tag runtime to ask: every search answers that the model must be
// prepared first ("autoTags.searchModelRequired").
class UnpreparedQueryEmbeddings final : public QueryEmbeddingProvider {
public:
    std::string model_key() const override { return {}; }
    Result<std::vector<SemanticSearchHit>> with_query_embedding(std::string_view, const QueryScorer&) override;
    bool file_unchanged(const SemanticSearchHit&) override { return false; }
};

// The hits whose files are unchanged, in their order.
std::vector<SemanticSearchHit> retain_unchanged_photos(std::vector<SemanticSearchHit> hits,
                                                       const std::function<bool(const SemanticSearchHit&)>& unchanged);

// The command's body: the query rule, then the provider with a scorer that opens `library_db`
// read-only, searches with the provider's model key and the limit 40, and drops changed files.
Result<std::vector<SemanticSearchHit>> run_semantic_search(QueryEmbeddingProvider& provider,
                                                          const std::string& library_db, std::string_view query,
                                                          const SearchPlan& plan = {});

// [{"media_id":…,"filename":…,"score":…},…]
std::string write_semantic_search_reply(const std::vector<SemanticSearchHit>& hits);

}  // namespace kestil::tags
