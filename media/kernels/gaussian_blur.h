// The separable blur of the render: a horizontal pass, then a vertical one, each rounding
// to bytes, with the kernel of plan_blur (direct Gaussian below sigma 2, three box passes
// from 2 on). Edges repeat the border pixel; a uniform picture stays uniform.
//
// Isa::scalar runs the blur literally: blur the rows, transpose, blur the rows of the
// transpose, transpose back. The vector paths blur the columns in place of the middle
// steps and give the same bytes. All paths split rows (or column strips) over the
// data-parallel pool; the bytes never depend on the split.
#pragma once

#include <cstdint>
#include <span>

#include "media/kernels/pixel_buffer.h"
#include "media/kernels/simd.h"

namespace kestil::media {

// A new buffer of the same size; the input is not changed. Empty when the input is shorter
// than width x height pixels. A sigma that plan_blur refuses gives an unchanged copy.
PixelBuffer gaussian_blur(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height, double sigma,
                          Isa isa = best_isa());

// Every row (row_width pixels; the buffer holds whole rows) blurred horizontally.
PixelBuffer blur_rows(std::span<const std::uint8_t> rgb, std::uint32_t row_width, double sigma, Isa isa = best_isa());

}  // namespace kestil::media
