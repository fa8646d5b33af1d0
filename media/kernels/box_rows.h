// The box passes of the separable blur, for sigmas of 2 and more. One pass of radius r
// replaces each value by (sum + r) / (2r + 1) in 32-bit integers, where the sum runs over
// the 2r + 1 values around it with the edges repeated; three passes, each over the result
// of the one before, with the radii of box_radii.
//
// box_blur_rows blurs along the rows, channel by channel, as the formula is written; it
// is the reference. box_blur_columns blurs down the columns of interleaved RGB rows in
// strips of 32 bytes, with an AVX2 form, and gives the bytes that box_blur_rows gives
// for the transposed picture, transposed back. Each call handles its own part of the
// output ([row_begin, row_end) rows, or [strip_begin, strip_end) strips) and only reads
// the input, so calls for different parts may run at the same time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "media/kernels/simd.h"

namespace kestil::media {

inline constexpr std::size_t kBoxStripBytes = 32;

void box_blur_rows(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, std::uint32_t row_width,
                   std::size_t row_begin, std::size_t row_end, const std::array<std::uint32_t, 3>& radii);

// The number of strips of a row of row_width pixels.
std::size_t box_strip_count(std::uint32_t row_width);

void box_blur_columns(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, std::uint32_t row_width,
                      std::uint32_t height, std::size_t strip_begin, std::size_t strip_end,
                      const std::array<std::uint32_t, 3>& radii, Isa isa);

}  // namespace kestil::media
