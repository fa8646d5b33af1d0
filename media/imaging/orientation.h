// Turning a picture upright by its EXIF orientation (2 to 8; anything else leaves it as it is).
#pragma once

#include <cstdint>

#include "media/imaging/rgb_image.h"

namespace kestil::imaging {

RgbImage apply_exif_orientation(RgbImage image, std::uint16_t orientation);

}  // namespace kestil::imaging
