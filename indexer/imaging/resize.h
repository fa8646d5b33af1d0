// Resampling pictures with a separable triangle (bilinear) filter whose support widens with the scale
// when shrinking: fitting the longer side within a limit (never enlarging), or to an exact size.
#pragma once

#include <cstdint>

#include "indexer/imaging/image_error.h"
#include "indexer/imaging/rgb_image.h"

namespace kestil::imaging {

// The size resize_rgb produces: each side times max_side / longer side, rounded half away from zero,
// at least 1; the picture's own size when it already fits.
struct Size {
    std::uint32_t width;
    std::uint32_t height;
};
Size fitted_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_side);

// Each side times long_side / longer side (in double precision), rounded half away from zero, clamped
// to 32 bits and raised to at least 1; enlarges as well as shrinks.
Size scaled_size(std::uint32_t width, std::uint32_t height, std::uint32_t long_side);

// Error: a pixel buffer shorter than width * height * 3.
ImageResult<RgbImage> resize_rgb(RgbImage image, std::uint32_t max_side);

// Exactly width x height (each at least 1), each axis enlarged or shrunk with the same filter.
// Errors: a pixel buffer shorter than the picture, an empty picture or a zero target side.
ImageResult<RgbImage> resize_rgb_exact(RgbImage image, std::uint32_t width, std::uint32_t height);

}  // namespace kestil::imaging
