// Our image-size probe: pixel size from header bytes (JPEG, PNG, GIF, BMP, WebP, TIFF, HEIF/AVIF),
// recognising the format by itself, from a buffer or from a file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "media/metadata/byte_source.h"

namespace kestil::media {

struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const ImageSize&) const = default;
};

// Reads only as far as the header needs; empty for unknown formats, damaged headers and
// zero sizes.
std::optional<ImageSize> probe_image_size(const ByteSource& src);
std::optional<ImageSize> probe_image_size(std::span<const std::uint8_t> data);

}  // namespace kestil::media
