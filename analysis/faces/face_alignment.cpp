// Closed-form least-squares similarity and bilinear sampling into the template's square.
#include "analysis/faces/face_alignment.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "common/i18n.h"

namespace kestil::faces {
namespace {

// Fits a rotation, scale and shift from five landmarks to the template, then fills the aligned
// square by mapping each of its pixels back into the picture. estimate_similarity works on offsets
// from the two means, so the shift lives only in mx and my. sample_aligned_face divides by d and
// therefore needs a map that estimate_similarity returned as a success.
constexpr float kEpsilon = std::numeric_limits<float>::epsilon();  // 1.1920929e-07

// Template points about their mean, as 32-bit floats (point 0: -17.73156, -20.20448).
constexpr std::array<std::array<float, 2>, 5> centred_template() {
    std::array<std::array<float, 2>, 5> out{};
    for (std::size_t k = 0; k < 5; ++k) {
        // Subtracted in double and rounded to float once. The literals are the template's means
        // (x: 280.1308 / 5) and must agree with kTemplateMeanX and kTemplateMeanY, which the
        // sampler subtracts.
        out[k][0] = static_cast<float>(kAlignmentTemplate[k].x - 56.02616);
        out[k][1] = static_cast<float>(kAlignmentTemplate[k].y - 71.90078);
    }
    return out;
}
constexpr auto kCentredTemplate = centred_template();

FaceError alignment_failed() { return FaceError::other(i18n::LocalText::of("face.alignment_failed")); }

}  // namespace

// Solves for a and b directly, each a correlation sum divided by the landmarks' spread. Landmarks
// that are the template at twice its size give a = 0.5, b = 0 and d = 0.25.
FaceResult<Similarity> estimate_similarity(const std::array<float, 10>& landmarks) {
    Similarity m;
    float sx = 0, sy = 0;
    for (std::size_t k = 0; k < 5; ++k) {
        sx += landmarks[2 * k];
        sy += landmarks[2 * k + 1];
    }
    m.mx = sx / 5.0f;
    m.my = sy / 5.0f;
    float var = 0, num_a = 0, num_b = 0;
    for (std::size_t k = 0; k < 5; ++k) {
        const float xs = landmarks[2 * k] - m.mx;
        const float ys = landmarks[2 * k + 1] - m.my;
        const float xt = kCentredTemplate[k][0];
        const float yt = kCentredTemplate[k][1];
        var += xs * xs + ys * ys;
        num_a += xs * xt + ys * yt;
        num_b += xs * yt - ys * xt;
    }
    // Written as a negated comparison so that NaN fails too. Coinciding landmarks give var = 0,
    // and very distant ones can overflow it to infinity; both must stop before the divisions.
    if (!(var > kEpsilon) || !std::isfinite(var)) return face_err(alignment_failed());
    m.a = num_a / var;
    m.b = num_b / var;
    m.d = m.a * m.a + m.b * m.b;
    // d is the squared scale, so a scale below about 0.000345 is refused here, before the sampler
    // divides by d.
    if (!(m.d > kEpsilon) || !std::isfinite(m.d)) return face_err(alignment_failed());
    return m;
}

std::vector<float> sample_aligned_face(const imaging::RgbImage& image, const Similarity& m) {
    constexpr std::size_t plane = kAlignedSide * kAlignedSide;
    std::vector<float> out(3 * plane, 0.0f);
    const auto width = static_cast<std::int64_t>(image.width);
    const auto height = static_cast<std::int64_t>(image.height);
    // Outside the picture every channel is 0.
    auto pixel = [&](std::int64_t x, std::int64_t y, int channel) -> float {
        // Tested for each neighbour, so samples on the border fade into black: at px = -0.25,
        // column -1 weighs 0.25 and column 0 weighs 0.75.
        if (x < 0 || y < 0 || x >= width || y >= height) return 0.0f;
        return image.pixels[(static_cast<std::uint64_t>(y) * image.width + static_cast<std::uint64_t>(x)) * 3 +
                            channel];
    };
    // A source point this far out lies outside any picture; keeps the floor within 64 bits.
    constexpr float kFar = 1e12f;
    for (int v = 0; v < kAlignedSide; ++v) {
        for (int u = 0; u < kAlignedSide; ++u) {
            const float du = static_cast<float>(u) - kTemplateMeanX;
            const float dv = static_cast<float>(v) - kTemplateMeanY;
            // The inverse of the map: the transposed matrix over d. With a = 0.5, b = 0, d = 0.25,
            // du = 10 lands 20 pixels right of mx.
            const float px = (m.a * du + m.b * dv) / m.d + m.mx;
            const float py = (m.a * dv - m.b * du) / m.d + m.my;
            if (!(std::fabs(px) < kFar) || !(std::fabs(py) < kFar)) continue;
            const float fx0 = std::floor(px), fy0 = std::floor(py);
            const float fx = px - fx0, fy = py - fy0;
            const auto x0 = static_cast<std::int64_t>(fx0), y0 = static_cast<std::int64_t>(fy0);
            const std::size_t at = static_cast<std::size_t>(v) * kAlignedSide + static_cast<std::size_t>(u);
            for (int c = 0; c < 3; ++c) {
                const float p00 = pixel(x0, y0, c), p10 = pixel(x0 + 1, y0, c);
                const float p01 = pixel(x0, y0 + 1, c), p11 = pixel(x0 + 1, y0 + 1, c);
                out[c * plane + at] = p00 * (1 - fx) * (1 - fy) + p10 * fx * (1 - fy) + p01 * (1 - fx) * fy +
                                      p11 * fx * fy;
            }
        }
    }
    return out;
}

}  // namespace kestil::faces
