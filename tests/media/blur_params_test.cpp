// The blur's kernel choice: tap counts of the direct Gaussian, radii of the box passes,
// and the sigmas no caller should send.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "media/kernels/blur_params.h"

namespace kestil::media {
namespace {

TEST(BlurParams, DirectGaussianTapCounts) {
    const struct {
        double sigma;
        std::size_t taps;
    } cases[] = {{0.5, 5}, {1.0, 7}, {1.38, 11}, {1.5, 11}, {1.9, 13}, {1.999, 13}};
    for (const auto& c : cases) {
        const BlurPlan plan = plan_blur(c.sigma);
        EXPECT_EQ(plan.kind, BlurKind::small) << c.sigma;
        EXPECT_EQ(plan.weights.size(), c.taps) << c.sigma;
    }
}

TEST(BlurParams, DirectGaussianWeightsAreSymmetricAndSumToOne) {
    for (double sigma : {0.5, 0.77, 1.0, 1.5, 1.9}) {
        const auto q = small_gaussian_weights(sigma);
        for (std::size_t k = 0; k < q.size(); ++k) EXPECT_EQ(q[k], q[q.size() - 1 - k]) << sigma;
        const auto sum = std::accumulate(q.begin(), q.end(), 0ull);
        EXPECT_NEAR(static_cast<double>(sum), 65536.0, static_cast<double>(q.size())) << sigma;
    }
    // sigma 0.5: exp(-k^2 / 0.5) for k = 0, 1, 2 over their sum, times 65536.
    const double w[] = {std::exp(-8.0), std::exp(-2.0), 1.0, std::exp(-2.0), std::exp(-8.0)};
    const double total = (((w[0] + w[1]) + w[2]) + w[3]) + w[4];
    const auto q = small_gaussian_weights(0.5);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(q[k], static_cast<std::uint32_t>(std::round(w[k] / total * 65536))) << k;
}

TEST(BlurParams, BoxRadiiFollowTheSizeFormula) {
    const struct {
        double sigma;
        std::array<std::uint32_t, 3> radii;
    } cases[] = {
        {2.0, {1, 1, 2}},     // d 48, w 4, b 3, m round(1.5) = 2
        {3.0, {2, 2, 3}},     // d 108, w 6, b 5, m round(1.5) = 2
        {5.0, {4, 4, 5}},     // d 300, w 10, b 9, m round(1.5) = 2
        {10.0, {9, 9, 10}},   // d 1200, w 20, b 19, m round(1.5) = 2
        {18.38, {18, 18, 18}},  // d 4053.89, w 36, b 35, m round(0.348) = 0
    };
    for (const auto& c : cases) {
        const BlurPlan plan = plan_blur(c.sigma);
        EXPECT_EQ(plan.kind, BlurKind::box) << c.sigma;
        EXPECT_EQ(plan.radii, c.radii) << c.sigma;
    }
}

TEST(BlurParams, SigmasOutsideTheUsefulRangeAreGuarded) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double sigma : {nan, 0.0, -1.0, -inf, 1e-300, 1e-4}) EXPECT_EQ(plan_blur(sigma).kind, BlurKind::none) << sigma;
    // At the smallest accepted sigma the kernel is still the identity.
    const auto q = plan_blur(kMinBlurSigma).weights;
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[1], 65536u);
    // Huge sigmas blur as the largest one; the box stays within 32-bit sums.
    for (double sigma : {inf, 1e300, 1e7}) {
        const BlurPlan plan = plan_blur(sigma);
        EXPECT_EQ(plan.kind, BlurKind::box) << sigma;
        EXPECT_EQ(plan.radii, plan_blur(kMaxBlurSigma).radii) << sigma;
        for (std::uint32_t r : plan.radii) EXPECT_LT((2ull * r + 1) * 255 + r, 1ull << 31) << sigma;
    }
}

}  // namespace
}  // namespace kestil::media
