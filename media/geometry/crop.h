// The crop of an edit in pixels, and copying a rectangle out of a picture.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "media/kernels/rotate_bilinear.h"

namespace kestil::media {

// [left, top, right, bottom] as fractions of width x height (at least 1 x 1): each edge is
// rounded to a whole pixel, the left and top edges kept at least one pixel inside the
// picture, the right and bottom ones at least one pixel past them and at most at the
// picture's edge. Any numbers give a rectangle of at least one pixel inside the picture.
PixelRect crop_rect(std::uint32_t width, std::uint32_t height, const std::array<double, 4>& crop);

// The pixels of `rect` (inside the picture), row by row. Empty for a short buffer.
std::vector<std::uint8_t> copy_rect(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                                    PixelRect rect);

}  // namespace kestil::media
