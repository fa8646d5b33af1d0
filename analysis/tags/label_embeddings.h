// The label embeddings: one unit-length vector per automatic concept, in catalogue order, checked and
// normalised once per scan so that ranking a photo divides by the photo's norm only.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "library/db.h"
#include "library/store/auto_tags/auto_tag_rows.h"
#include "library/tags/concept_catalogue.h"

namespace kestil::tags {

// Only check_label_embeddings makes one, so every vector is store::auto_tags::kEmbeddingValues long, finite and of
// unit length (to single precision). The i-th vector belongs to the i-th automatic concept.
class LabelEmbeddingSet {
public:
    LabelEmbeddingSet() = default;
    std::size_t size() const { return count_; }
    std::span<const float> vector(std::size_t i) const {
        return {values_.data() + i * store::auto_tags::kEmbeddingValues, store::auto_tags::kEmbeddingValues};
    }

private:
    friend db::DbResult<LabelEmbeddingSet> check_label_embeddings(const std::vector<std::vector<float>>&,
                                                                  const ConceptCatalogue&);
    std::vector<float> values_;  // count_ vectors back to back
    std::size_t count_ = 0;
};

// One vector per automatic concept of `catalogue`, each exactly store::auto_tags::kEmbeddingValues long, finite and
// not zero; returns them scaled to unit length. Any fault: the invalid-input error, nothing returned.
db::DbResult<LabelEmbeddingSet> check_label_embeddings(const std::vector<std::vector<float>>& vectors,
                                                       const ConceptCatalogue& catalogue);
db::DbResult<LabelEmbeddingSet> check_label_embeddings(const std::vector<std::vector<float>>& vectors);

}  // namespace kestil::tags
