// The box passes of the separable blur, for sigmas of 2 and more. One pass of radius r
// replaces each value by (sum + r) / (2r + 1) in 32-bit integers, where the sum runs over
// the 2r + 1 values around it with the edges repeated; three passes, each over the result
// of the one before, with the radii of box_radii.
//
// box_blur_rows blurs along the rows channel by channel, as the formula is written: the
// reference. The fast forms give the same bytes with 32 lanes side by side: along rows,
// a band of 32 rows is turned so that each row becomes a lane; down columns, a strip of
// kStripBytes bytes of every row is taken at once, 32 lanes at a time. Each call handles its own rows, bands or strips
// and reads nothing another call writes, so calls for different parts may run at the same
// time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "media/kernels/simd.h"
#include "media/kernels/strips.h"

namespace kestil::media {

inline constexpr std::size_t kBoxLanes = 32;

// Rows [row_begin, row_end) of src blurred along the row into dst (different buffers).
void box_blur_rows(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, std::uint32_t row_width,
                   std::size_t row_begin, std::size_t row_end, const std::array<std::uint32_t, 3>& radii);

// Bands of kBoxLanes rows; the last may be shorter.
std::size_t box_band_count(std::uint32_t height);
void box_blur_row_bands(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, std::uint32_t row_width,
                        std::uint32_t height, std::size_t band_begin, std::size_t band_end,
                        const std::array<std::uint32_t, 3>& radii, Isa isa);

// Strips of kStripBytes bytes across every row; the last may be narrower. Blurs the picture
// down its columns in place.
std::size_t box_strip_count(std::uint32_t row_width);
void box_blur_columns(std::span<std::uint8_t> rgb, std::uint32_t row_width, std::uint32_t height,
                      std::size_t strip_begin, std::size_t strip_end, const std::array<std::uint32_t, 3>& radii,
                      Isa isa);

}  // namespace kestil::media
