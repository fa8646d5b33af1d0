// Gaussian taps and box radii, computed exactly as the formulas read so that every
// build gives the same weights.
#include "media/kernels/blur_params.h"

#include <cmath>

namespace kestil::media {
namespace {

// round(v) (halves away from zero) limited to 0..4294967295; NaN gives 0.
std::uint32_t saturate_u32(double v) {
    const double r = std::round(v);
    if (!(r > 0)) return 0;
    if (r >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(r);
}

}  // namespace

std::vector<std::uint32_t> small_gaussian_weights(double sigma) {
    const auto r = static_cast<std::int64_t>(std::ceil(3 * sigma));
    const double two_sigma_sq = (sigma + sigma) * sigma;
    std::vector<double> w;
    w.reserve(static_cast<std::size_t>(2 * r + 1));
    double sum = 0;
    for (std::int64_t k = -r; k <= r; ++k) {
        const double v = std::exp(-static_cast<double>(k * k) / two_sigma_sq);
        w.push_back(v);
        sum += v;
    }
    std::vector<std::uint32_t> q;
    q.reserve(w.size());
    for (double v : w) q.push_back(saturate_u32(v / sum * 65536));
    return q;
}

std::array<std::uint32_t, 3> box_radii(double sigma) {
    const double d = (12 * sigma) * sigma;
    const double w = std::floor(std::sqrt(d / 3 + 1));
    const double b = std::fmod(w, 2.0) == 1.0 ? w : w - 1;
    const double m = std::round((-9 + (d - 3 * b * b - 12 * b)) / (-4 - 4 * b));
    const auto small = static_cast<std::uint32_t>((b - 1) / 2);
    const auto large = static_cast<std::uint32_t>((b + 1) / 2);
    std::array<std::uint32_t, 3> radii{};
    for (int i = 0; i < 3; ++i) radii[i] = i < m ? small : large;
    return radii;
}

BlurPlan plan_blur(double sigma) {
    BlurPlan plan;
    if (!(sigma >= kMinBlurSigma)) return plan;  // NaN, zero, negative or too narrow to matter
    if (sigma > kMaxBlurSigma) sigma = kMaxBlurSigma;
    if (sigma < kBoxBlurFromSigma) {
        plan.kind = BlurKind::small;
        plan.weights = small_gaussian_weights(sigma);
    } else {
        plan.kind = BlurKind::box;
        plan.radii = box_radii(sigma);
    }
    return plan;
}

}  // namespace kestil::media
