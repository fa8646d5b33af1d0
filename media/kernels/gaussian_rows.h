// The direct Gaussian of the separable blur, for sigmas below 2: each output value is
// (32768 + sum of weight x input) >> 16, limited to 255, over 16.16 fixed-point taps
// centred on it; inputs past either end repeat the edge.
//
// Both directions work on tight interleaved RGB rows of `row_width` pixels. The row
// kernel blurs rows [row_begin, row_end) of src into dst. The column kernel blurs down the
// columns in place, in strips of kStripBytes bytes across every row (each strip is copied out
// first), which gives the bytes that blurring the rows of the transposed picture and
// transposing back would. Calls for different rows or strips may run at the same time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "media/kernels/simd.h"
#include "media/kernels/strips.h"

namespace kestil::media {

void gaussian_rows_small(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, std::uint32_t row_width,
                         std::size_t row_begin, std::size_t row_end, std::span<const std::uint32_t> taps, Isa isa);

inline constexpr std::size_t kGaussianStripBytes = kStripBytes;
std::size_t gaussian_strip_count(std::uint32_t row_width);

void gaussian_columns_small(std::span<std::uint8_t> rgb, std::uint32_t row_width, std::uint32_t height,
                            std::size_t strip_begin, std::size_t strip_end, std::span<const std::uint32_t> taps, Isa isa);

}  // namespace kestil::media
