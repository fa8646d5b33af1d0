// Red-eye repair over the spot's bounding box.
#include "media/geometry/red_eye.h"

#include <cmath>

#include "media/geometry/pixel_math.h"

namespace kestil::media {

// Walks the pixels of a box around the spot, tests each pixel centre against the ellipse and
// lowers red where it dominates. A buffer too short for the stated size is left untouched.
void remove_red_eye(std::span<std::uint8_t> rgb, std::uint32_t width, std::uint32_t height, const RedEyeSpot& spot) {
    const std::size_t stride = std::size_t{width} * 3;
    if (rgb.size() < stride * height) return;
    const double cx = spot.cx * width, rx = spot.rx * width;
    const double cy = spot.cy * height, ry = spot.ry * height;
    const std::int64_t y0 = to_index(std::floor(cy - ry), 0, height);
    const std::int64_t y1 = to_index(std::ceil(cy + ry), 0, height);
    const std::int64_t x0 = to_index(std::floor(cx - rx), 0, width);
    const std::int64_t x1 = to_index(std::ceil(cx + rx), 0, width);
    for (std::int64_t py = y0; py < y1; ++py) {
        // A radius of 0 makes this infinite or NaN, and the test below then skips the pixel.
        const double v = (py + 0.5 - cy) / ry;
        for (std::int64_t px = x0; px < x1; ++px) {
            const double u = (px + 0.5 - cx) / rx;
            // Written as a negated comparison so that NaN is skipped too.
            if (!(u * u + v * v <= 1)) continue;
            std::uint8_t* p = rgb.data() + static_cast<std::size_t>(py) * stride + static_cast<std::size_t>(px) * 3;
            const int n = p[1] + p[2];
            // Half of the sum, rounded up: 201 gives 201 - 100 = 101.
            const int mean_up = n - n / 2;
            if (p[0] > mean_up) p[0] = static_cast<std::uint8_t>(mean_up);
        }
    }
}

}  // namespace kestil::media
