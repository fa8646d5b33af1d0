// Transposing interleaved RGB: output pixel (k, i) is input pixel (i, k); a picture W wide
// and H tall becomes H wide and W tall. The blur walks columns as rows of the transpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "media/kernels/pixel_buffer.h"

namespace kestil::media {

// Empty when the input is shorter than width x height pixels.
PixelBuffer transpose_rgb(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height);

// Output rows [row_begin, row_end) (source columns) of the transpose into dst (height x width pixels).
void transpose_rows(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, std::uint32_t width,
                    std::uint32_t height, std::size_t row_begin, std::size_t row_end);

}  // namespace kestil::media
