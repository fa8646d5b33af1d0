// Shrinking a picture so its longer side is at most a limit, with a separable triangle (bilinear)
// filter whose support widens with the scale. Never enlarges.
#pragma once

#include <cstdint>

#include "media/imaging/image_error.h"
#include "media/imaging/rgb_image.h"

namespace kestil::imaging {

// The size resize_rgb produces: each side times max_side / longer side, rounded half away from zero,
// at least 1; the picture's own size when it already fits.
struct Size {
    std::uint32_t width;
    std::uint32_t height;
};
Size fitted_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_side);

// Error: a pixel buffer shorter than width * height * 3.
ImageResult<RgbImage> resize_rgb(RgbImage image, std::uint32_t max_side);

}  // namespace kestil::imaging
