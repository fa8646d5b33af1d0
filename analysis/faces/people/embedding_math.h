// Single-precision arithmetic on face embeddings, in the exact order the matching rules fix:
// products added in index order starting from negative zero, a multiplication then an addition
// (never fused), so equal inputs give bit-equal scores everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kestil::people {

bool all_finite(std::span<const float> values);

// Dot product over the first min(a.size(), b.size()) elements.
float dot_f32(std::span<const float> a, std::span<const float> b);

// dot_f32(rows[i], e) for each row; every row holds at least e.size() floats. Rows are scored
// several at a time so that independent sums overlap; each sum keeps its own order.
void dot_rows(std::span<const float* const> rows, std::span<const float> e, std::span<float> out);

// Divides by the norm when it is finite and above 2^-23; otherwise leaves the vector as it is.
void normalize_centroid(std::vector<float>& v);

// The element-wise sum of a person's face embeddings, as both its stored centroid and the live mean
// of the suggestions take them: an empty row or one holding a number that is not finite is passed
// over, the first row kept fixes the length, and rows of another length (from a foreign or
// hand-edited sidecar) are passed over, so no sum mixes lengths.
struct EmbeddingSum {
    std::vector<float> sum;
    std::size_t count = 0;

    void add(std::span<const float> row);
};

// A similarity threshold from a 0..100 option: min(v, 100) / 100 x 0.3 + 0.3 in single precision
// (0.3 .. 0.6; 75 gives 0.525, 85 gives 0.555).
float similarity_threshold(std::uint8_t option);

}  // namespace kestil::people
