// Scoring stored embeddings against a query: cosine similarities computed in double precision with
// every sum taken in index order, so a score is the same to the last bit however many rows are
// scored together. Rows are scored kScoreLanes at a time, one SIMD lane per row.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "library/store/auto_tags/auto_tag_rows.h"

namespace kestil::tags {

inline constexpr std::size_t kScoreLanes = 8;

// A query widened to double once, with its length.
struct ScoringQuery {
    std::vector<double> values;
    double norm = 0.0;
};

// The sum of squares of `v` in double precision in index order, when it makes a usable vector:
// store::auto_tags::kEmbeddingValues values, the sum above 0 with a finite root (so every value is finite). None otherwise.
std::optional<double> usable_sum_of_squares(std::span<const float> v);

// None for a query that is not store::auto_tags::kEmbeddingValues finite values with a positive finite length.
std::optional<ScoringQuery> scoring_query(std::span<const float> query);

// Up to kScoreLanes stored embeddings, decoded from their blobs into lane order, and their sums.
class ScoreBlock {
public:
    bool full() const { return count_ == kScoreLanes; }
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    // Adds a blob of exactly kEmbeddingBlobBytes little-endian floats; returns its lane.
    std::size_t add(std::span<const std::uint8_t> blob);
    void clear() { count_ = 0; }

    // For each lane in use: the dot product with the query and the stored vector's sum of squares,
    // each summed in index order in double precision.
    void sums(const ScoringQuery& query, std::array<double, kScoreLanes>& dot,
              std::array<double, kScoreLanes>& squares) const;

private:
    // values_[i * kScoreLanes + lane]: element i of the lane's vector.
    alignas(64) float values_[store::auto_tags::kEmbeddingValues * kScoreLanes] = {};
    std::size_t count_ = 0;
};

// The score of one stored vector from its sums: the cosine clamped to [-1, 1] in double precision,
// rounded to single precision. None when the stored vector is unusable or the cosine not finite.
std::optional<float> cosine_score(double dot, double squares, double query_norm);

// Scores of one row alone, the reference the block must match bit for bit.
std::optional<float> score_one(std::span<const float> stored, const ScoringQuery& query);

}  // namespace kestil::tags
