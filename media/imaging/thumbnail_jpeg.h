// The 256-pixel thumbnail JPEG of a decoded picture, with its mean colour.
#pragma once

#include <cstdint>
#include <vector>

#include "media/imaging/image_error.h"
#include "media/imaging/rgb_image.h"

namespace kestil::imaging {

inline constexpr int kThumbnailQuality = 80;

struct ThumbnailImage {
    std::vector<std::uint8_t> jpeg;
    std::uint32_t color = 0;  // 0xRRGGBB, each channel the truncated mean over the thumbnail's pixels
    std::uint32_t width = 0;  // after orientation
    std::uint32_t height = 0;
};

// The truncated per-channel mean over the pixels, packed as 0xRRGGBB.
std::uint32_t mean_color(const RgbImage& image);

// Shrinks the longer side to at most 256, turns the picture by `orientation`, takes the mean colour and
// encodes at quality 80.
ImageResult<ThumbnailImage> make_thumbnail_jpeg(RgbImage image, std::uint16_t orientation);

}  // namespace kestil::imaging
