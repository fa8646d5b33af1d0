// The one pixel layout every imaging operation takes and returns: tight 8-bit RGB rows, top row first.
#pragma once

#include <cstdint>
#include <vector>

namespace kestil::imaging {

struct RgbImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 3 bytes, no row padding
};

// Largest picture a decoder may produce; checked from the declared size before any pixel buffer exists.
inline constexpr std::uint64_t kMaxDecodedBytes = 536'870'912;

// True when a picture of this size and bytes per pixel stays within kMaxDecodedBytes. Zero-sized
// pictures are not "within": no decoder may hand one out.
inline bool within_decode_limit(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel) {
    if (width == 0 || height == 0 || bytes_per_pixel == 0) return false;
    if (width > kMaxDecodedBytes || height > kMaxDecodedBytes) return false;
    return width * height <= kMaxDecodedBytes / bytes_per_pixel;
}

}  // namespace kestil::imaging
