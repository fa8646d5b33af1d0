// Choosing the decoder for a picture file's bytes: JPEG by TurboJPEG, Photoshop and TGA by what the
// content and the extension say, everything else by recognising the content. No TIFF, no HEIF here.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "media/imaging/image_error.h"
#include "media/imaging/rgb_image.h"

namespace kestil::imaging {

// Target size of the JPEG decode when no other is given: the thumbnail size.
inline constexpr std::uint32_t kThumbnailSide = 256;

// Failures of the TGA and content-recognised decoders come back as the translated
// "thumb.image_decode_failed" with the decoder's error as cause; JPEG and Photoshop errors as they are.
ImageResult<RgbImage> decode_image_file(std::span<const std::uint8_t> bytes, std::string_view path);

// The decoders by content alone: PNG, GIF, WebP, BMP, and JPEG at full size.
ImageResult<RgbImage> decode_by_content(std::span<const std::uint8_t> bytes);

// Whether the leading bytes carry the signature of PNG, JPEG, GIF, WebP, TIFF, TGA (its version 2
// footer) or BMP, the formats a decode failure may be blamed on.
bool has_picture_signature(std::span<const std::uint8_t> bytes);

}  // namespace kestil::imaging
