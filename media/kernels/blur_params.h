// The parameters of the separable blur: below sigma 2 a direct Gaussian with 16.16
// fixed-point weights, from sigma 2 on three box passes whose sizes approximate it.
//
// Guards for sigmas no caller sends after normalisation: a sigma that is not a number,
// not above zero or so small that the kernel is the identity gives no blur at all; a
// sigma above kMaxBlurSigma blurs as kMaxBlurSigma, which keeps the running sums of the
// box passes inside 32 bits (a box that wide already spans any picture we decode).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace kestil::media {

inline constexpr double kBoxBlurFromSigma = 2.0;
inline constexpr double kMinBlurSigma = 1e-3;
inline constexpr double kMaxBlurSigma = 1048576.0;

enum class BlurKind { none, small, box };

struct BlurPlan {
    BlurKind kind = BlurKind::none;
    std::vector<std::uint32_t> weights;  // small: 2r + 1 taps, 16.16 fixed point, k = -r first
    std::array<std::uint32_t, 3> radii{};  // box: the radius of each pass, in order
};

BlurPlan plan_blur(double sigma);

// The taps of the direct Gaussian for sigma (meant for 0 < sigma < 2).
std::vector<std::uint32_t> small_gaussian_weights(double sigma);

// The radii of the three box passes for sigma (meant for sigma >= 2).
std::array<std::uint32_t, 3> box_radii(double sigma);

}  // namespace kestil::media
