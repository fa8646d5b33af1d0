// Pictures of camera RAW files through LibRaw: the embedded preview when there is one, else a
// half-size development. The result is upright and fits inside size x size.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "media/imaging/image_error.h"
#include "media/imaging/rgb_image.h"
#include "media/io/read_permits.h"

namespace kestil::imaging {

// size outside 1..4096 is refused with the translated "shell.maxSizeInvalid". The file is read whole
// under the disk permit, then developed from memory.
ImageResult<RgbImage> camera_raw_picture(std::string_view path, std::uint32_t size, media::ReadClass cls);

// The same from bytes already in memory.
ImageResult<RgbImage> camera_raw_picture_from_bytes(std::span<const std::uint8_t> bytes, std::uint32_t size);

// LibRaw's flip code as an EXIF orientation (flip 5 is a quarter turn counter-clockwise: 8).
std::uint16_t orientation_from_raw_flip(int flip);

}  // namespace kestil::imaging
