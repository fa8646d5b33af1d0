// The per-format picture decoders. Each reads the declared size first and refuses a picture beyond
// kMaxDecodedBytes before allocating pixels; each returns 8-bit RGB with any alpha dropped (the
// Photoshop decoder composites onto white instead). Errors are tagged Decoding for malformed data,
// Unsupported, Limits, so the thumbnail road can classify them.
#pragma once

#include <cstdint>
#include <span>

#include "media/imaging/image_error.h"
#include "media/imaging/rgb_image.h"

namespace kestil::imaging {

ImageResult<RgbImage> decode_png(std::span<const std::uint8_t> bytes);
// The first frame, drawn onto the logical screen (black where it leaves pixels uncovered or transparent).
ImageResult<RgbImage> decode_gif(std::span<const std::uint8_t> bytes);
// Still pictures, and the first frame of an animation.
ImageResult<RgbImage> decode_webp(std::span<const std::uint8_t> bytes);
ImageResult<RgbImage> decode_bmp(std::span<const std::uint8_t> bytes);
ImageResult<RgbImage> decode_tga(std::span<const std::uint8_t> bytes);
// The header checks of an 8-bit RGB Photoshop document, then its merged picture composited onto white.
ImageResult<RgbImage> decode_psd(std::span<const std::uint8_t> bytes);
// The primary picture of a HEIF/AVIF file, turned upright by its own transformations.
ImageResult<RgbImage> decode_heif(std::span<const std::uint8_t> bytes);

}  // namespace kestil::imaging
