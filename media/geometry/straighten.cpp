// Straighten through the bilinear rotation kernel.
#include "media/geometry/straighten.h"

#include <algorithm>
#include <cmath>

namespace kestil::media {
namespace {

// Works out the rotation that levels a picture and has the kernel render just the requested window
// of it. The angle keeps its sign for the rotation, while the zoom depends on its size alone.
constexpr double kRadiansPerDegree = 0.017453292519943295;

}  // namespace

// For 4000 x 3000 and 5 degrees: 0.9962 + 1.3333 x 0.0872 = 1.112. Both sides must be nonzero
// because of the divisions.
double straighten_zoom(std::uint32_t width, std::uint32_t height, double degrees) {
    const double t = std::abs(degrees) * kRadiansPerDegree;
    const double w = width, h = height;
    return std::cos(t) + std::max(w / h, h / w) * std::sin(t);
}

Rotation straighten_rotation(std::uint32_t width, std::uint32_t height, double degrees) {
    const double angle = degrees * kRadiansPerDegree;
    return Rotation{width * 0.5, height * 0.5, std::cos(angle), std::sin(angle), straighten_zoom(width, height, degrees)};
}

std::vector<std::uint8_t> straighten(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                                     double degrees, PixelRect window, Isa isa) {
    // This also keeps empty pictures away from the zoom's divisions, since no window with pixels
    // fits inside one.
    if (rgb.size() < std::size_t{width} * height * 3 || window.x1 > width || window.y1 > height ||
        window.x0 >= window.x1 || window.y0 >= window.y1) {
        return {};
    }
    std::vector<std::uint8_t> out(std::size_t{window.width()} * window.height() * 3);
    rotate_bilinear_window(out, rgb, width, height, straighten_rotation(width, height, degrees), window, isa);
    return out;
}

}  // namespace kestil::media
