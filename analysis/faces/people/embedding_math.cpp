// Embedding arithmetic. Built with -ffp-contract=off, so a * b + c is rounded twice as written.
#include "analysis/faces/people/embedding_math.h"

#include <algorithm>
#include <cmath>

namespace kestil::people {

namespace {
// Norms at or below this are left unscaled: the vector carries no direction worth keeping.
constexpr float kMinNorm = 1.1920929e-7f;
}  // namespace

// True for an empty span too, so a caller that needs values tests for emptiness itself, as
// EmbeddingSum::add does.
bool all_finite(std::span<const float> values) {
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

float dot_f32(std::span<const float> a, std::span<const float> b) {
    const std::size_t n = std::min(a.size(), b.size());
    // Negative zero plus x is x bit for bit, even when x is negative zero; a start at positive
    // zero would lose that sign.
    float sum = -0.0f;
    for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

// Ten rows make two blocks of four and two single rows through dot_f32, with the same bits either
// way. `out` needs room for rows.size() scores.
void dot_rows(std::span<const float* const> rows, std::span<const float> e, std::span<float> out) {
    const std::size_t n = e.size();
    std::size_t r = 0;
    for (; r + 4 <= rows.size(); r += 4) {
        const float* a = rows[r];
        const float* b = rows[r + 1];
        const float* c = rows[r + 2];
        const float* d = rows[r + 3];
        float sa = -0.0f, sb = -0.0f, sc = -0.0f, sd = -0.0f;
        for (std::size_t i = 0; i < n; ++i) {
            const float x = e[i];
            sa += a[i] * x;
            sb += b[i] * x;
            sc += c[i] * x;
            sd += d[i] * x;
        }
        out[r] = sa;
        out[r + 1] = sb;
        out[r + 2] = sc;
        out[r + 3] = sd;
    }
    for (; r < rows.size(); ++r) out[r] = dot_f32({rows[r], n}, e);
}

void normalize_centroid(std::vector<float>& v) {
    float sum = -0.0f;
    for (float x : v) sum += x * x;
    const float norm = std::sqrt(sum);
    // An infinite norm would turn finite components into zeros, and a tiny one would only magnify
    // rounding noise.
    if (!std::isfinite(norm) || !(norm > kMinNorm)) return;
    for (float& x : v) x /= norm;
}

// Options above 100 count as 100, so 200 gives 0.6 like 100 does.
float similarity_threshold(std::uint8_t option) {
    const float v = static_cast<float>(std::min<std::uint8_t>(option, 100));
    return v / 100.0f * 0.3f + 0.3f;
}

void EmbeddingSum::add(std::span<const float> row) {
    if (row.empty() || !all_finite(row)) return;
    // The length is fixed only after the finite check, so a rejected first row cannot set it.
    if (count == 0) sum.assign(row.size(), 0.0f);
    if (row.size() != sum.size()) return;
    for (std::size_t i = 0; i < row.size(); ++i) sum[i] += row[i];
    ++count;
}

}  // namespace kestil::people
