// Straightening: the picture turned by a small angle about its centre and enlarged just
// enough that the turned picture covers the whole frame; the size stays the same.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "media/kernels/rotate_bilinear.h"

namespace kestil::media {

// s = cos t + max(w / h, h / w) x sin t with t = |degrees| in radians.
double straighten_zoom(std::uint32_t width, std::uint32_t height, double degrees);

// Centre, signed angle and zoom of the straighten rotation.
Rotation straighten_rotation(std::uint32_t width, std::uint32_t height, double degrees);

// The pixels of `window` of the straightened picture (the whole picture for the window
// {0, 0, width, height}); empty for a short buffer or a window outside the picture.
std::vector<std::uint8_t> straighten(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                                     double degrees, PixelRect window, Isa isa = best_isa());

}  // namespace kestil::media
