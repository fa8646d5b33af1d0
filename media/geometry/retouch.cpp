// Retouch over the spot's bounding box.
#include "media/geometry/retouch.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "media/geometry/pixel_math.h"
#include "media/kernels/byte_round.h"

namespace kestil::media {
namespace {

// round(v) as a whole-pixel offset; an offset beyond the picture's size can never find a
// source inside it, so it is limited there (which also keeps the sums below in range).
std::int64_t pixel_offset(double v, std::int64_t size) {
    return to_index(std::round(v), -size - 1, size + 1);
}

}  // namespace

// The sources are copied out before anything is written; each target pixel is read only
// to compute itself, so it can be written in place. The copy is at most the box's size.
void retouch_spot(std::span<std::uint8_t> rgb, std::uint32_t width, std::uint32_t height, const RetouchSpot& spot) {
    const std::size_t stride = std::size_t{width} * 3;
    if (rgb.size() < stride * height) return;
    const double cx = spot.x * width, cy = spot.y * height;
    const double rho = spot.radius * std::max(width, height);
    const std::int64_t dx = pixel_offset((spot.source_x - spot.x) * width, width);
    const std::int64_t dy = pixel_offset((spot.source_y - spot.y) * height, height);
    // The box, narrowed to the pixels whose source lies inside the picture.
    const std::int64_t y0 = std::max(to_index(std::floor(cy - rho), 0, height), -dy);
    const std::int64_t y1 = std::min(to_index(std::ceil(cy + rho), 0, height), height - dy);
    const std::int64_t x0 = std::max(to_index(std::floor(cx - rho), 0, width), -dx);
    const std::int64_t x1 = std::min(to_index(std::ceil(cx + rho), 0, width), width - dx);
    if (y0 >= y1 || x0 >= x1) return;
    const std::size_t box_stride = static_cast<std::size_t>(x1 - x0) * 3;
    std::vector<std::uint8_t> sources(box_stride * static_cast<std::size_t>(y1 - y0));
    for (std::int64_t py = y0; py < y1; ++py) {
        const std::uint8_t* from = rgb.data() + static_cast<std::size_t>(py + dy) * stride + static_cast<std::size_t>(x0 + dx) * 3;
        std::copy_n(from, box_stride, sources.data() + static_cast<std::size_t>(py - y0) * box_stride);
    }
    for (std::int64_t py = y0; py < y1; ++py) {
        const std::uint8_t* source = sources.data() + static_cast<std::size_t>(py - y0) * box_stride;
        std::uint8_t* target = rgb.data() + static_cast<std::size_t>(py) * stride + static_cast<std::size_t>(x0) * 3;
        for (std::int64_t px = x0; px < x1; ++px, source += 3, target += 3) {
            const double d = std::hypot(px + 0.5 - cx, py + 0.5 - cy);
            const double w = clamp_unit((1 - d / rho) / 0.4);
            if (w == 0) continue;
            for (int k = 0; k < 3; ++k) target[k] = round_to_byte(source[k] * w + target[k] * (1 - w));
        }
    }
}

}  // namespace kestil::media
