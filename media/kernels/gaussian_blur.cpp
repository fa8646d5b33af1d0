// Orchestration of the two blur passes over the pool.
#include "media/kernels/gaussian_blur.h"

#include <algorithm>

#include "media/kernels/blur_params.h"
#include "media/kernels/box_rows.h"
#include "media/kernels/gaussian_rows.h"
#include "media/kernels/parallel_rows.h"
#include "media/kernels/transpose.h"

namespace kestil::media {
namespace {

std::vector<std::uint8_t> rows_pass(std::span<const std::uint8_t> rgb, std::uint32_t row_width, std::size_t rows,
                                    const BlurPlan& plan, Isa isa) {
    std::vector<std::uint8_t> out(std::size_t{row_width} * rows * 3);
    parallel_chunks(rows, rows_per_chunk(std::size_t{row_width} * 3), [&](std::size_t begin, std::size_t end) {
        if (plan.kind == BlurKind::small) {
            gaussian_rows_small(rgb, out, row_width, begin, end, plan.weights, isa);
        } else {
            box_blur_rows(rgb, out, row_width, begin, end, plan.radii);
        }
    });
    return out;
}

std::vector<std::uint8_t> columns_pass(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                                       const BlurPlan& plan, Isa isa) {
    std::vector<std::uint8_t> out(std::size_t{width} * height * 3);
    if (plan.kind == BlurKind::small) {
        parallel_chunks(height, rows_per_chunk(std::size_t{width} * 3), [&](std::size_t begin, std::size_t end) {
            gaussian_columns_small(rgb, out, width, height, begin, end, plan.weights, isa);
        });
    } else {
        // A strip holds every row of its 32 columns: about 16 of them make a chunk of work.
        const std::size_t strips = box_strip_count(width);
        const std::size_t per_chunk = std::max<std::size_t>(1, rows_per_chunk(std::size_t{height} * kBoxStripBytes, 512 * 1024));
        parallel_chunks(strips, per_chunk, [&](std::size_t begin, std::size_t end) {
            box_blur_columns(rgb, out, width, height, begin, end, plan.radii, isa);
        });
    }
    return out;
}

}  // namespace

std::vector<std::uint8_t> blur_rows(std::span<const std::uint8_t> rgb, std::uint32_t row_width, double sigma, Isa isa) {
    const std::size_t stride = std::size_t{row_width} * 3;
    if (stride == 0) return {rgb.begin(), rgb.end()};
    const std::size_t rows = rgb.size() / stride;
    const BlurPlan plan = plan_blur(sigma);
    if (plan.kind == BlurKind::none) return {rgb.begin(), rgb.end()};
    return rows_pass(rgb.first(rows * stride), row_width, rows, plan, isa);
}

std::vector<std::uint8_t> gaussian_blur(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                                        double sigma, Isa isa) {
    const std::size_t bytes = std::size_t{width} * height * 3;
    if (rgb.size() < bytes) return {};
    rgb = rgb.first(bytes);
    const BlurPlan plan = plan_blur(sigma);
    if (plan.kind == BlurKind::none || bytes == 0) return {rgb.begin(), rgb.end()};
    if (isa == Isa::scalar) {
        const auto across = rows_pass(rgb, width, height, plan, isa);
        const auto turned = transpose_rgb(across, width, height);
        const auto down = rows_pass(turned, height, width, plan, isa);
        return transpose_rgb(down, height, width);
    }
    if (plan.kind == BlurKind::small) {
        const auto across = rows_pass(rgb, width, height, plan, isa);
        return columns_pass(across, width, height, plan, isa);
    }
    // Box rows are a sequential running sum; they go fastest as columns of the transpose.
    const auto turned = transpose_rgb(rgb, width, height);
    const auto across_turned = columns_pass(turned, height, width, plan, isa);
    const auto across = transpose_rgb(across_turned, height, width);
    return columns_pass(across, width, height, plan, isa);
}

}  // namespace kestil::media
