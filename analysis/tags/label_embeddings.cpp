// Checking and normalising the label embeddings. Sums run in double precision in index order, each
// float widened first, so the result does not depend on the compiler's choice of vector code.
#include "analysis/tags/label_embeddings.h"

#include <cmath>

#include "analysis/tags/builtin_catalogue.h"
#include "analysis/tags/invalid_input.h"

namespace kestil::tags {

using store::auto_tags::kEmbeddingValues;

namespace {

// The vector's sum of squares, or a negative value when it is unusable (wrong length, a non-finite
// element, all zeros, a norm that overflows).
double usable_sum_of_squares(const std::vector<float>& v) {
    if (v.size() != kEmbeddingValues) return -1.0;
    double s = 0.0;
    for (float x : v) {
        if (!std::isfinite(x)) return -1.0;
        s += static_cast<double>(x) * static_cast<double>(x);
    }
    return (s > 0.0 && std::isfinite(std::sqrt(s))) ? s : -1.0;
}

}  // namespace

db::DbResult<LabelEmbeddingSet> check_label_embeddings(const std::vector<std::vector<float>>& vectors,
                                                       const ConceptCatalogue& catalogue) {
    if (vectors.size() != catalogue.automatic_count()) return err(invalid_input_error());
    std::vector<double> norms;
    norms.reserve(vectors.size());
    for (const auto& v : vectors) {
        const double s = usable_sum_of_squares(v);
        if (s < 0.0) return err(invalid_input_error());
        norms.push_back(std::sqrt(s));
    }
    LabelEmbeddingSet set;
    set.count_ = vectors.size();
    set.values_.reserve(vectors.size() * kEmbeddingValues);
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        for (float x : vectors[i]) set.values_.push_back(static_cast<float>(static_cast<double>(x) / norms[i]));
    }
    return set;
}

db::DbResult<LabelEmbeddingSet> check_label_embeddings(const std::vector<std::vector<float>>& vectors) {
    return check_label_embeddings(vectors, concept_catalogue());
}

}  // namespace kestil::tags
