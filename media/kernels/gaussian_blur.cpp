// Orchestration of the two blur passes over the pool. The fast form allocates only its
// result, undefined until the horizontal pass writes it (in parallel, so the memory is
// first touched there); the vertical pass works on it in place strip by strip, and every
// other buffer is a band or strip of one unit of work.
#include "media/kernels/gaussian_blur.h"

#include <algorithm>

#include "media/kernels/blur_params.h"
#include "media/kernels/box_rows.h"
#include "media/kernels/gaussian_rows.h"
#include "media/kernels/parallel_rows.h"
#include "media/kernels/transpose.h"

namespace kestil::media {
namespace {

// Units of work holding about 256 KiB each: a row, a band of 32 rows, or a strip of
// kStripBytes bytes down every row.
constexpr std::size_t kChunkBytes = 256 * 1024;

PixelBuffer literal_rows(std::span<const std::uint8_t> rgb, std::uint32_t row_width, std::size_t rows,
                                       const BlurPlan& plan) {
    PixelBuffer out(std::size_t{row_width} * rows * 3);
    parallel_chunks(rows, rows_per_chunk(std::size_t{row_width} * 3), [&](std::size_t begin, std::size_t end) {
        if (plan.kind == BlurKind::small) {
            gaussian_rows_small(rgb, out, row_width, begin, end, plan.weights, Isa::scalar);
        } else {
            box_blur_rows(rgb, out, row_width, begin, end, plan.radii);
        }
    });
    return out;
}

// The spec of the blur, step by step: rows, transpose, rows, transpose.
PixelBuffer literal_blur(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                                       const BlurPlan& plan) {
    const auto across = literal_rows(rgb, width, height, plan);
    const auto turned = transpose_rgb(across, width, height);
    const auto down = literal_rows(turned, height, width, plan);
    return transpose_rgb(down, height, width);
}

void across_pass(std::span<const std::uint8_t> rgb, std::span<std::uint8_t> out, std::uint32_t width,
                 std::uint32_t height, const BlurPlan& plan, Isa isa) {
    const std::size_t stride = std::size_t{width} * 3;
    if (plan.kind == BlurKind::small) {
        parallel_chunks(height, rows_per_chunk(stride, kChunkBytes), [&](std::size_t begin, std::size_t end) {
            gaussian_rows_small(rgb, out, width, begin, end, plan.weights, isa);
        });
        return;
    }
    parallel_chunks(box_band_count(height), rows_per_chunk(stride * kBoxLanes, kChunkBytes),
                    [&](std::size_t begin, std::size_t end) {
                        box_blur_row_bands(rgb, out, width, height, begin, end, plan.radii, isa);
                    });
}

void down_pass(std::span<std::uint8_t> out, std::uint32_t width, std::uint32_t height, const BlurPlan& plan, Isa isa) {
    const std::size_t strip_bytes = std::size_t{height} * kStripBytes;
    if (plan.kind == BlurKind::small) {
        parallel_chunks(gaussian_strip_count(width), rows_per_chunk(strip_bytes, kChunkBytes),
                        [&](std::size_t begin, std::size_t end) {
                            gaussian_columns_small(out, width, height, begin, end, plan.weights, isa);
                        });
        return;
    }
    parallel_chunks(box_strip_count(width), rows_per_chunk(strip_bytes, kChunkBytes),
                    [&](std::size_t begin, std::size_t end) {
                        box_blur_columns(out, width, height, begin, end, plan.radii, isa);
                    });
}

}  // namespace

PixelBuffer blur_rows(std::span<const std::uint8_t> rgb, std::uint32_t row_width, double sigma, Isa isa) {
    const std::size_t stride = std::size_t{row_width} * 3;
    const BlurPlan plan = plan_blur(sigma);
    if (stride == 0 || plan.kind == BlurKind::none) return PixelBuffer(rgb);
    const std::size_t rows = rgb.size() / stride;
    if (isa == Isa::scalar) return literal_rows(rgb.first(rows * stride), row_width, rows, plan);
    PixelBuffer out(rows * stride);
    across_pass(rgb.first(rows * stride), out, row_width, static_cast<std::uint32_t>(rows), plan, isa);
    return out;
}

PixelBuffer gaussian_blur(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height, double sigma,
                          Isa isa) {
    const std::size_t bytes = std::size_t{width} * height * 3;
    if (rgb.size() < bytes) return {};
    rgb = rgb.first(bytes);
    const BlurPlan plan = plan_blur(sigma);
    if (plan.kind == BlurKind::none || bytes == 0) return PixelBuffer(rgb);
    if (isa == Isa::scalar) return literal_blur(rgb, width, height, plan);
    PixelBuffer out(bytes);
    across_pass(rgb, out, width, height, plan, isa);
    down_pass(out, width, height, plan, isa);
    return out;
}

}  // namespace kestil::media
