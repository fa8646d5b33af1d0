// Crop rounding and the row-by-row copy.
#include "media/geometry/crop.h"

#include <algorithm>
#include <cstring>

#include "media/geometry/pixel_math.h"

namespace kestil::media {
namespace {

// Turns fractional crop edges into whole pixels and copies a rectangle out of a packed buffer of
// three bytes per pixel. crop_rect treats the axes separately through crop_span, whose result is
// half-open: begin is inside, end is one past the last pixel.
struct Span1 {
    std::uint32_t begin, end;
};

Span1 crop_span(std::uint32_t size, double from, double to) {
    // size must not be 0, or size - 1 would wrap; crop_rect returns early for such pictures.
    const std::uint32_t begin = std::min(size - 1, round_to_u32(from * size));
    std::uint32_t end = round_to_u32(to * size);
    // Equal or inverted edges still give one pixel: size 100 with 0.5 and 0.5 rounds to 50 and 50,
    // and end becomes 51.
    if (end < begin + 1) {
        end = begin + 1;
    } else {
        end = std::min(end, size);
    }
    return {begin, end};
}

}  // namespace

PixelRect crop_rect(std::uint32_t width, std::uint32_t height, const std::array<double, 4>& crop) {
    if (width == 0 || height == 0) return {};
    const Span1 x = crop_span(width, crop[0], crop[2]);
    const Span1 y = crop_span(height, crop[1], crop[3]);
    return {x.begin, y.begin, x.end, y.end};
}

std::vector<std::uint8_t> copy_rect(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                                    PixelRect rect) {
    const std::size_t stride = std::size_t{width} * 3;
    // Ordered edges are required before width() and height() are used as sizes.
    if (rgb.size() < stride * height || rect.x1 > width || rect.y1 > height || rect.x0 >= rect.x1 ||
        rect.y0 >= rect.y1) {
        return {};
    }
    const std::size_t out_stride = std::size_t{rect.width()} * 3;
    std::vector<std::uint8_t> out(out_stride * rect.height());
    for (std::uint32_t y = 0; y < rect.height(); ++y) {
        std::memcpy(out.data() + y * out_stride, rgb.data() + (rect.y0 + y) * stride + std::size_t{rect.x0} * 3, out_stride);
    }
    return out;
}

}  // namespace kestil::media
