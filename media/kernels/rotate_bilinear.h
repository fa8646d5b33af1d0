// The straighten rotation: each output pixel samples the source bilinearly at the point
// the inverse rotation (about a centre, with a zoom) takes it to. Samples outside the
// source take the nearest edge pixel, and any coordinate that is not a number counts as
// 0, so no parameter can make it read outside the source. All arithmetic in double
// precision, one rounding per channel. The AVX2 path computes four pixels at a time with
// the same operations in the same order, so it gives the same bytes.
#pragma once

#include <cstdint>
#include <span>

#include "media/kernels/simd.h"

namespace kestil::media {

struct Rotation {
    double cx = 0;  // centre, in pixels
    double cy = 0;
    double cos = 1;
    double sin = 0;
    double zoom = 1;
};

// A rectangle of pixels: columns [x0, x1), rows [y0, y1).
struct PixelRect {
    std::uint32_t x0 = 0;
    std::uint32_t y0 = 0;
    std::uint32_t x1 = 0;
    std::uint32_t y1 = 0;

    std::uint32_t width() const { return x1 - x0; }
    std::uint32_t height() const { return y1 - y0; }
    bool operator==(const PixelRect&) const = default;
};

// Writes every pixel of `out` (width x height, like the source). Does nothing when either
// buffer is shorter than the picture.
void rotate_bilinear_rows(std::span<std::uint8_t> out, std::span<const std::uint8_t> src, std::uint32_t width,
                          std::uint32_t height, const Rotation& rotation, Isa isa = best_isa());

// Only the pixels of `window` (inside width x height) of that output, into `out` of the
// window's size: the same bytes those pixels get from the whole rotation.
void rotate_bilinear_window(std::span<std::uint8_t> out, std::span<const std::uint8_t> src, std::uint32_t width,
                            std::uint32_t height, const Rotation& rotation, PixelRect window, Isa isa = best_isa());

}  // namespace kestil::media
