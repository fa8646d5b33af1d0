// The two passes of the separable resampler, a row at a time: the weights of every output position,
// the horizontal pass over one source row, and the vertical pass that makes one output row from
// rows of the horizontal pass. Resizing a whole picture and resizing rows as they arrive both run
// exactly these, so the two give the same bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "media/imaging/resize.h"

namespace kestil::imaging {

// Output position o reads source positions first .. first + weights.size() - 1.
struct ResampleTaps {
    std::uint32_t first = 0;
    std::vector<float> weights;
};

// The filter stretched by the scale when shrinking; weights normalised to 1.
std::vector<ResampleTaps> resample_taps(std::uint32_t in_size, std::uint32_t out_size, const ResampleFilter& filter);

// The most rows the horizontal pass takes at once.
inline constexpr std::uint32_t kResampleBand = 16;

// The horizontal pass of `count` (at most kResampleBand) source rows of `in_width` RGB pixels:
// each into taps.size() pixels, 8-bit rounded, written to out[i]. Every output value is
// summed tap by tap in order from 0, as for one row alone; a band only lets the sums of its
// rows run side by side.
void resample_rows_across(const std::uint8_t* const* rows, std::uint32_t count, std::uint32_t in_width,
                          const std::vector<ResampleTaps>& taps, std::uint8_t* const* out);

// One output row of `stride` bytes from the horizontal pass's rows taps.first onwards: rows[k] is
// row taps.first + k. `acc` is scratch of at least `stride` floats.
void resample_row_down(const ResampleTaps& taps, const std::uint8_t* const* rows, std::uint64_t stride, float* acc,
                       std::uint8_t* out);

}  // namespace kestil::imaging
