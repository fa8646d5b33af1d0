// The sharpen and glow blends of a picture with its blurred copy, per byte in single
// precision: unsharp v' = round((v - b) x a + v), glow v' = round((255 - v) x (b x k) + v),
// each rounded half away from zero and clamped to 0..255 (a NaN gives 0).
//
// The work goes to the pool in units of 65,536 bytes; the vector paths take 4 (SSE2) or
// 8 (AVX2) bytes at a time and give the bytes of the scalar formula for every input.
// Only the bytes both buffers hold are touched.
#pragma once

#include <cstdint>
#include <span>

#include "media/kernels/simd.h"

namespace kestil::media {

inline constexpr std::size_t kBlendUnitBytes = 65536;

void unsharp_rows(std::span<std::uint8_t> pixels, std::span<const std::uint8_t> blurred, float amount,
                  Isa isa = best_isa());
void glow_blend_rows(std::span<std::uint8_t> pixels, std::span<const std::uint8_t> blurred, float k,
                     Isa isa = best_isa());

// The formulas for one byte: the reference of every path.
std::uint8_t unsharp_byte(std::uint8_t v, std::uint8_t b, float amount);
std::uint8_t glow_byte(std::uint8_t v, std::uint8_t b, float k);

}  // namespace kestil::media
