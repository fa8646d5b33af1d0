// Ranking one photo's image embedding against the label embeddings: the concepts it most likely shows.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "analysis/tags/label_embeddings.h"
#include "library/db.h"
#include "library/tags/concept_catalogue.h"

namespace kestil::tags {

struct ConceptCandidate {
    std::string id;
    float score = 0.0f;  // cosine in [-1, 1]

    bool operator==(const ConceptCandidate&) const = default;
};

// Scores every automatic concept by cosine similarity, keeps those at or above `threshold`, best first
// (ties by id), keeps the best of each exclusive group, drops every concept that is an ancestor of
// another kept one, then cuts to `max_count`. Bad input (threshold outside [-1, 1] or not finite, an
// image that is not store::auto_tags::kEmbeddingValues finite values with a non-zero norm, a label set of another
// size): the invalid-input error.
db::DbResult<std::vector<ConceptCandidate>> rank_concepts(std::span<const float> image,
                                                          const LabelEmbeddingSet& labels, float threshold,
                                                          std::size_t max_count,
                                                          const ConceptCatalogue& catalogue);
db::DbResult<std::vector<ConceptCandidate>> rank_concepts(std::span<const float> image,
                                                          const LabelEmbeddingSet& labels, float threshold,
                                                          std::size_t max_count);

}  // namespace kestil::tags
