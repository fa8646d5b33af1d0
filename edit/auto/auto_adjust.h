// The measurements behind the automatic fixes, over packed 8-bit RGB pixels (a photo's cached
// thumbnail): a grey-world colour balance on the mid-tones, and a percentile stretch of the luma
// histogram. Each is one pass over the pixels; trailing bytes of a partial pixel are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "edit/model/edit.h"

namespace kestil::edit {

// Gains in [0.82, 1.24], rounded to 3 decimals; none with fewer than 16 mid-tone pixels
// (luma 0.08 to 0.92).
std::optional<Rgb> auto_white_balance(std::span<const std::uint8_t> rgb);

// [black, white] with black <= 0.25 and white >= 0.75, rounded to 3 decimals, measured after the
// gains (none: unchanged colours); none for fewer than 16 pixels.
std::optional<Levels> auto_contrast(std::span<const std::uint8_t> rgb, const std::optional<Rgb>& gains);

}  // namespace kestil::edit
