// Bilinear rotation, one output row per unit of work.
#include "media/kernels/rotate_bilinear.h"

#include <cmath>

#include "media/kernels/byte_round.h"
#include "media/kernels/parallel_rows.h"

namespace kestil::media {
namespace {

// A negative coordinate (or a NaN) becomes 0, then the coordinate is limited to `last`.
inline double limit(double v, double last) {
    v = v > 0 ? v : 0;
    return v < last ? v : last;
}

void rotate_row(std::uint8_t* out, const std::uint8_t* src, std::uint32_t width, std::uint32_t height,
                const Rotation& rot, std::uint32_t y, std::uint32_t x0, std::uint32_t x1) {
    const std::size_t stride = std::size_t{width} * 3;
    const double last_x = static_cast<double>(width) - 1;
    const double last_y = static_cast<double>(height) - 1;
    const double dy = (y + 0.5) - rot.cy;
    for (std::uint32_t x = x0; x < x1; ++x, out += 3) {
        const double dx = (x + 0.5) - rot.cx;
        const double sx = limit(rot.cx + (rot.cos * dx + rot.sin * dy) / rot.zoom - 0.5, last_x);
        const double sy = limit(rot.cy + (rot.cos * dy - rot.sin * dx) / rot.zoom - 0.5, last_y);
        // Both lie in 0..size - 1 now, so truncation is the floor.
        const auto ix0 = static_cast<std::uint32_t>(sx);
        const auto iy0 = static_cast<std::uint32_t>(sy);
        const std::uint32_t ix1 = ix0 + 1 < width ? ix0 + 1 : width - 1;
        const std::uint32_t iy1 = iy0 + 1 < height ? iy0 + 1 : height - 1;
        const double fx = sx - ix0, fy = sy - iy0;
        const std::uint8_t* p00 = src + iy0 * stride + std::size_t{ix0} * 3;
        const std::uint8_t* p10 = src + iy0 * stride + std::size_t{ix1} * 3;
        const std::uint8_t* p01 = src + iy1 * stride + std::size_t{ix0} * 3;
        const std::uint8_t* p11 = src + iy1 * stride + std::size_t{ix1} * 3;
        for (int c = 0; c < 3; ++c) {
            const double bottom = p11[c] * fx + p01[c] * (1 - fx);
            const double top = p10[c] * fx + p00[c] * (1 - fx);
            out[c] = round_to_byte(bottom * fy + top * (1 - fy));
        }
    }
}

}  // namespace

void rotate_bilinear_window(std::span<std::uint8_t> out, std::span<const std::uint8_t> src, std::uint32_t width,
                            std::uint32_t height, const Rotation& rotation, PixelRect window) {
    const std::size_t bytes = std::size_t{width} * height * 3;
    if (width == 0 || height == 0 || src.size() < bytes) return;
    if (window.x1 > width || window.y1 > height || window.x0 >= window.x1 || window.y0 >= window.y1) return;
    const std::size_t out_stride = std::size_t{window.width()} * 3;
    if (out.size() < out_stride * window.height()) return;
    parallel_chunks(window.height(), rows_per_chunk(out_stride, 16 * 1024), [&](std::size_t begin, std::size_t end) {
        for (std::size_t r = begin; r < end; ++r) {
            rotate_row(out.data() + r * out_stride, src.data(), width, height, rotation,
                       window.y0 + static_cast<std::uint32_t>(r), window.x0, window.x1);
        }
    });
}

void rotate_bilinear_rows(std::span<std::uint8_t> out, std::span<const std::uint8_t> src, std::uint32_t width,
                          std::uint32_t height, const Rotation& rotation) {
    rotate_bilinear_window(out, src, width, height, rotation, PixelRect{0, 0, width, height});
}

}  // namespace kestil::media
