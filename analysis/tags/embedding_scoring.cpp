// The lane kernel. Each lane accumulates one row in index order, so the vector code rounds exactly as
// the one-row reference does: no reassociation is ever needed. Products of two floats are exact in
// double precision, so a fused multiply-add would round the same as the separate steps here.
#include "analysis/tags/embedding_scoring.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace kestil::tags {

using store::auto_tags::kEmbeddingValues;

namespace {

using v4d = double __attribute__((vector_size(32)));

float le_float(const std::uint8_t* p) {
    const std::uint32_t bits = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                               static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    return std::bit_cast<float>(bits);
}

// Built twice: for processors with AVX2 and for the baseline; chosen once at load.
__attribute__((target_clones("avx2", "default"))) void lane_sums(const float* values, const double* query,
                                                                  double* dot, double* squares) {
    v4d dot_lo = {}, dot_hi = {}, sq_lo = {}, sq_hi = {};
    for (std::size_t i = 0; i < kEmbeddingValues; ++i) {
        const float* v = values + i * kScoreLanes;
        const v4d lo = {v[0], v[1], v[2], v[3]};
        const v4d hi = {v[4], v[5], v[6], v[7]};
        const double q = query[i];
        dot_lo += lo * q;
        dot_hi += hi * q;
        sq_lo += lo * lo;
        sq_hi += hi * hi;
    }
    for (int k = 0; k < 4; ++k) {
        dot[k] = dot_lo[k];
        dot[k + 4] = dot_hi[k];
        squares[k] = sq_lo[k];
        squares[k + 4] = sq_hi[k];
    }
}

}  // namespace

std::optional<double> usable_sum_of_squares(std::span<const float> v) {
    if (v.size() != kEmbeddingValues) return std::nullopt;
    double sum = 0.0;
    for (float x : v) {
        if (!std::isfinite(x)) return std::nullopt;
        sum += static_cast<double>(x) * static_cast<double>(x);
    }
    if (!(sum > 0.0) || !std::isfinite(std::sqrt(sum))) return std::nullopt;
    return sum;
}

std::optional<ScoringQuery> scoring_query(std::span<const float> query) {
    auto sum = usable_sum_of_squares(query);
    if (!sum) return std::nullopt;
    ScoringQuery q;
    q.values.assign(query.begin(), query.end());
    q.norm = std::sqrt(*sum);
    return q;
}

std::size_t ScoreBlock::add(std::span<const std::uint8_t> blob) {
    const std::size_t lane = count_++;
    const std::uint8_t* p = blob.data();
    for (std::size_t i = 0; i < kEmbeddingValues; ++i) values_[i * kScoreLanes + lane] = le_float(p + 4 * i);
    return lane;
}

void ScoreBlock::sums(const ScoringQuery& query, std::array<double, kScoreLanes>& dot,
                      std::array<double, kScoreLanes>& squares) const {
    lane_sums(values_, query.values.data(), dot.data(), squares.data());
}

std::optional<float> cosine_score(double dot, double squares, double query_norm) {
    // NaN fails the first test: a non-finite element makes the sum of squares NaN or infinite.
    if (!(squares > 0.0)) return std::nullopt;
    const double norm = std::sqrt(squares);
    if (!std::isfinite(norm)) return std::nullopt;
    const double cosine = dot / (norm * query_norm);
    if (!std::isfinite(cosine)) return std::nullopt;
    return static_cast<float>(std::clamp(cosine, -1.0, 1.0));
}

std::optional<float> score_one(std::span<const float> stored, const ScoringQuery& query) {
    if (stored.size() != kEmbeddingValues) return std::nullopt;
    double dot = 0.0;
    double squares = 0.0;
    for (std::size_t i = 0; i < kEmbeddingValues; ++i) {
        const double v = stored[i];
        dot += v * query.values[i];
        squares += v * v;
    }
    return cosine_score(dot, squares, query.norm);
}

}  // namespace kestil::tags
