// Concept ranking. The pruning by ancestors looks at every candidate above the threshold before the
// cut, so a broad concept goes whenever a narrower one passed, even one the cut then removes.
#include "analysis/tags/concept_ranking.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "analysis/tags/builtin_catalogue.h"
#include "analysis/tags/invalid_input.h"

namespace kestil::tags {

using store::auto_tags::kEmbeddingValues;

namespace {

// A candidate points into the catalogue instead of copying the concept, so it is valid only as
// long as the catalogue passed to rank_concepts.
struct Scored {
    const Concept* concept_;
    float score;
};

// The image's norm, or a negative value when the image is unusable.
double image_norm(std::span<const float> image) {
    if (image.size() != kEmbeddingValues) return -1.0;
    double s = 0.0;
    for (float x : image) {
        if (!std::isfinite(x)) return -1.0;
        s += static_cast<double>(x) * static_cast<double>(x);
    }
    const double n = std::sqrt(s);
    // A zero vector has no direction to compare, so it counts as unusable. A valid norm is above
    // zero, which leaves negative values free to signal failure.
    return (s > 0.0 && std::isfinite(n)) ? n : -1.0;
}

// Expects the candidates sorted best first, since the first one met takes its group. With 0.31 and
// 0.28 in one group, the 0.28 goes; concepts without a group all stay.
void keep_best_of_each_group(std::vector<Scored>& candidates) {
    std::unordered_set<std::string_view> groups_taken;
    std::erase_if(candidates, [&](const Scored& c) {
        return c.concept_->exclusive_group && !groups_taken.insert(*c.concept_->exclusive_group).second;
    });
}

// Ids of every ancestor of every candidate; a walk stops at an id it already met, so a loop in the
// parents ends it.
std::unordered_set<std::string_view> ancestors_of(const std::vector<Scored>& candidates,
                                                  const ConceptCatalogue& catalogue) {
    // The index spares a search through the whole catalogue at each step of a walk.
    std::unordered_map<std::string_view, const Concept*> by_id;
    by_id.reserve(catalogue.concepts.size());
    for (const Concept& c : catalogue.concepts) by_id.emplace(c.id, &c);

    std::unordered_set<std::string_view> ancestors;
    for (const Scored& candidate : candidates) {
        // Kept per candidate, not shared: it only detects a loop within one walk, while
        // `ancestors` collects the ids of all walks.
        std::unordered_set<std::string_view> met;
        const std::optional<std::string>* parent = &candidate.concept_->parent;
        while (parent->has_value()) {
            const std::string_view id = **parent;
            if (!met.insert(id).second) break;
            // With parents dog, mammal, animal, a candidate "dog" adds "mammal" and "animal" but
            // not itself, so the narrowest concept survives.
            ancestors.insert(id);
            auto it = by_id.find(id);
            if (it == by_id.end()) break;
            parent = &it->second->parent;
        }
    }
    return ancestors;
}

}  // namespace

db::DbResult<std::vector<ConceptCandidate>> rank_concepts(std::span<const float> image,
                                                          const LabelEmbeddingSet& labels, float threshold,
                                                          std::size_t max_count,
                                                          const ConceptCatalogue& catalogue) {
    const std::size_t automatic = catalogue.automatic_count();
    // The finite test is needed because NaN would pass the comparison with 1 and then keep every
    // candidate out.
    if (!std::isfinite(threshold) || std::fabs(threshold) > 1.0f) return err(invalid_input_error());
    const double n = image_norm(image);
    // One label vector per automatic concept is required; the equal count keeps `next_label`
    // within the set in the loop below.
    if (image.size() != kEmbeddingValues || labels.size() != automatic || n < 0.0) {
        return err(invalid_input_error());
    }

    std::vector<Scored> candidates;
    candidates.reserve(automatic);
    std::size_t next_label = 0;
    for (const Concept& c : catalogue.concepts) {
        if (!c.automatic) continue;
        // Labels carry no ids here and are matched by position: the n-th vector belongs to the
        // n-th automatic concept in catalogue order. The counter must therefore advance for
        // automatic concepts only, and the label set must be built in the same order.
        const std::span<const float> label = labels.vector(next_label++);
        double dot = 0.0;
        for (std::size_t i = 0; i < kEmbeddingValues; ++i) {
            dot += static_cast<double>(label[i]) * static_cast<double>(image[i]);
        }
        // Only the image's length is divided out, so the result is a true cosine only for label
        // vectors of unit length.
        const double cosine = dot / n;
        if (!std::isfinite(cosine)) return err(invalid_input_error());
        // Rounding can push a perfect match slightly past 1, such as 1.0000001; the clamp keeps
        // scores within the range that the store accepts.
        const float score = static_cast<float>(std::clamp(cosine, -1.0, 1.0));
        if (score >= threshold) candidates.push_back({&c, score});
    }

    // Equal scores are ordered by id, so the same input gives the same ranking and the same group
    // winners each time.
    std::sort(candidates.begin(), candidates.end(), [](const Scored& a, const Scored& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.concept_->id < b.concept_->id;
    });
    keep_best_of_each_group(candidates);
    // Runs after the groups are thinned, so a candidate that lost its group no longer removes its
    // ancestors.
    const auto ancestors = ancestors_of(candidates, catalogue);

    std::vector<ConceptCandidate> ranked;
    for (const Scored& c : candidates) {
        // Skipped ancestors do not count towards the limit, so the next candidates move up. A
        // `max_count` of 0 gives an empty list.
        if (ranked.size() >= max_count) break;
        if (!ancestors.contains(c.concept_->id)) ranked.push_back({c.concept_->id, c.score});
    }
    return ranked;
}

db::DbResult<std::vector<ConceptCandidate>> rank_concepts(std::span<const float> image,
                                                          const LabelEmbeddingSet& labels, float threshold,
                                                          std::size_t max_count) {
    return rank_concepts(image, labels, threshold, max_count, concept_catalogue());
}

}  // namespace kestil::tags
