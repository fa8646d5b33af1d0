// Copying a strip of 64 bytes (a cache line) down every row of a picture into a tight
// buffer of its own and back: the column passes of the blur work on such strips, as two
// halves of 32 lanes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kestil::media {

inline constexpr std::size_t kStripBytes = 64;

// `lanes` (at most kStripBytes) bytes of each of `rows` rows, starting `column` bytes in.
inline void copy_strip_out(const std::uint8_t* picture, std::size_t stride, std::size_t column, std::size_t lanes,
                           std::size_t rows, std::uint8_t* strip) {
    const std::uint8_t* from = picture + column;
    if (lanes == kStripBytes) {
        for (std::size_t y = 0; y < rows; ++y, from += stride, strip += kStripBytes) std::memcpy(strip, from, kStripBytes);
        return;
    }
    for (std::size_t y = 0; y < rows; ++y, from += stride, strip += kStripBytes) std::memcpy(strip, from, lanes);
}

inline void copy_strip_in(const std::uint8_t* strip, std::size_t lanes, std::size_t rows, std::uint8_t* picture,
                          std::size_t stride, std::size_t column) {
    std::uint8_t* to = picture + column;
    if (lanes == kStripBytes) {
        for (std::size_t y = 0; y < rows; ++y, to += stride, strip += kStripBytes) std::memcpy(to, strip, kStripBytes);
        return;
    }
    for (std::size_t y = 0; y < rows; ++y, to += stride, strip += kStripBytes) std::memcpy(to, strip, lanes);
}

}  // namespace kestil::media
