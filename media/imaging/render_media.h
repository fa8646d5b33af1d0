// JPEG renditions of media for the page and for other subsystems: any photo, RAW, HEIF or video as a
// JPEG within a size, and large JPEGs shrunk cheaply by DCT scaling.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "media/imaging/image_error.h"
#include "media/io/read_permits.h"

namespace kestil::imaging {

inline constexpr int kRenderQuality = 80;
inline constexpr int kDownscaleQuality = 90;

// A quality-80 JPEG of the file with its longer side at most max_size (1..4096, else the translated
// "shell.maxSizeInvalid"). Errors: the file's read error, "empty media file: " + path,
// "non-image document: " + path, and the decoders' errors.
ImageResult<std::vector<std::uint8_t>> render_media_jpeg(std::string_view path, std::uint32_t max_size,
                                                         media::ReadClass cls);

// Nothing when the JPEG's longer side is less than twice max_size (serve the file as it is); otherwise
// the picture decoded at the smallest DCT scale whose longer side still reaches max_size, turned upright
// by its EXIF orientation, as a quality-90 JPEG. An unreadable header is an error.
ImageResult<std::optional<std::vector<std::uint8_t>>> downscale_jpeg(std::span<const std::uint8_t> jpeg,
                                                                    std::uint32_t max_size);

}  // namespace kestil::imaging
