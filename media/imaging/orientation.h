// Turning a picture upright by its EXIF orientation (2 to 8; anything else leaves it as it is):
// the whole picture at once, or a band of rows at a time on either side of the turn, so that a
// picture decoded or encoded by rows is turned without a second copy of it.
#pragma once

#include <cstdint>

#include "media/imaging/rgb_image.h"

namespace kestil::imaging {

RgbImage apply_exif_orientation(RgbImage image, std::uint16_t orientation);

// Orientations 5 to 8 swap width and height.
bool orientation_swaps(std::uint16_t orientation);

// Rows [first, first + count) of apply_exif_orientation(image, orientation), into `out`
// (count rows of the turned picture's width, three bytes a pixel, no padding).
void oriented_rows(const RgbImage& image, std::uint16_t orientation, std::uint32_t first, std::uint32_t count,
                   std::uint8_t* out);

// Rows [first, first + count) of a width x height picture, put where apply_exif_orientation puts
// them in `turned` (already of the turned size).
void place_oriented_rows(const std::uint8_t* rows, std::uint32_t width, std::uint32_t height, std::uint32_t first,
                         std::uint32_t count, std::uint16_t orientation, RgbImage& turned);

}  // namespace kestil::imaging
