// The focus effect. The grey and tinted effect pictures are made on the fly inside the
// blend, pixel by pixel, which gives the bytes a separate effect picture would.
#include "media/kernels/focus.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "media/kernels/byte_round.h"
#include "media/kernels/gaussian_blur.h"
#include "media/kernels/parallel_rows.h"

namespace kestil::media {
namespace {

// What effect_pixel needs besides the pixel itself. The blurred pointer is null unless the kind is
// soft, and its buffer belongs to apply_focus.
struct Effect {
    FocusKind kind;
    const std::uint8_t* blurred;  // soft
    std::array<double, 3> color;  // grad
};

inline void effect_pixel(const Effect& e, const std::uint8_t* p, std::size_t offset, std::uint8_t out[3]) {
    switch (e.kind) {
        case FocusKind::bw: {
            // The factors add up to 1, so greys keep their value; pure red gives 76.245, stored as
            // 76.
            const std::uint8_t v = round_to_byte((0.299 * p[0] + 0.587 * p[1]) + 0.114 * p[2]);
            out[0] = out[1] = out[2] = v;
            return;
        }
        case FocusKind::soft:
            out[0] = e.blurred[offset];
            out[1] = e.blurred[offset + 1];
            out[2] = e.blurred[offset + 2];
            return;
        case FocusKind::grad:
            // Factors of 1.0, 0.7 and 0.4 turn a grey of 200 into 200, 140, 80; products above 255
            // are clamped.
            for (int c = 0; c < 3; ++c) out[c] = round_to_byte(p[c] * e.color[c]);
            return;
        case FocusKind::none: return;
    }
}

inline void blend_pixel(std::uint8_t* p, const std::uint8_t e[3], double weight) {
    // With weight 0.25, an effect of 100 over a pixel of 200 gives 25 + 150 = 175.
    for (int c = 0; c < 3; ++c) p[c] = round_to_byte(e[c] * weight + p[c] * (1 - weight));
}

void focus_blend_rows(std::uint8_t* rgb, std::uint32_t width, std::uint32_t height, const FocusParams& focus,
                      const Effect& effect, std::size_t row_begin, std::size_t row_end) {
    const std::size_t stride = std::size_t{width} * 3;
    const double cx = width * focus.x;
    const double cy = height * focus.y;
    const double radius = std::max(width, height) * focus.size;
    for (std::size_t y = row_begin; y < row_end; ++y) {
        std::uint8_t* row = rgb + y * stride;
        const auto py = static_cast<std::uint32_t>(y);
        // The grad weight depends on the row alone, so it is worked out once and a row of weight 0
        // is skipped whole.
        const double row_weight =
            focus.kind == FocusKind::grad ? grad_focus_weight(py, height, focus.y, focus.size, focus.amount) : 0;
        if (focus.kind == FocusKind::grad && row_weight == 0) continue;
        for (std::uint32_t x = 0; x < width; ++x) {
            const double weight = focus.kind == FocusKind::grad ? row_weight : radial_focus_weight(x, py, cx, cy, radius);
            if (weight == 0) continue;
            std::uint8_t e[3] = {0, 0, 0};
            effect_pixel(effect, row + std::size_t{x} * 3, y * stride + std::size_t{x} * 3, e);
            blend_pixel(row + std::size_t{x} * 3, e, weight);
        }
    }
}

}  // namespace

FocusKind focus_kind(std::string_view kind) {
    if (kind == "bw") return FocusKind::bw;
    if (kind == "soft") return FocusKind::soft;
    if (kind == "grad") return FocusKind::grad;
    return FocusKind::none;
}

double radial_focus_weight(std::uint32_t px, std::uint32_t py, double cx, double cy, double radius) {
    const double half = radius / 2;
    // Avoids dividing by zero. A negative radius passes this test but yields a negative quotient,
    // so its weight is 0.
    if (half == 0) return 1;
    // Distances run from the pixel's centre. With radius 300 the weight is 0 up to 150, 0.5 at 225
    // and 1 from 300 on.
    const double d = std::hypot((px + 0.5) - cx, (py + 0.5) - cy);
    return clamp_unit((d - half) / half);
}

double grad_focus_weight(std::uint32_t py, std::uint32_t height, double y, double size, double amount) {
    // Falls from 1 at size / 2 above y to 0 at size / 2 below it. The inner clamp comes before
    // amount, so an amount of 0.8 caps the weight at 0.8.
    const double along = (y - (py + 0.5) / height) / size + 0.5;
    return clamp_unit(clamp_unit(along) * amount);
}

void apply_focus(std::span<std::uint8_t> rgb, std::uint32_t width, std::uint32_t height, const FocusParams& focus,
                 double effect_scale, Isa isa) {
    const std::size_t bytes = std::size_t{width} * height * 3;
    if (focus.kind == FocusKind::none || bytes == 0 || rgb.size() < bytes) return;
    Effect effect{focus.kind, nullptr, focus.color};
    PixelBuffer blurred;
    if (focus.kind == FocusKind::soft) {
        const double wanted = effect_scale * focus.amount / 150;
        // The blur must be finished before the loop below starts overwriting rgb. An effect_scale
        // of 600 with amount 0.5 gives sigma 2; a NaN fails the comparison and gives 1.
        blurred = gaussian_blur(rgb.first(bytes), width, height, wanted > 1.0 ? wanted : 1.0, isa);
        effect.blurred = blurred.data();
    }
    // Chunks write only their own rows and share the blurred copy read-only, so they can run side
    // by side.
    parallel_chunks(height, rows_per_chunk(std::size_t{width} * 3, 16 * 1024), [&](std::size_t begin, std::size_t end) {
        focus_blend_rows(rgb.data(), width, height, focus, effect, begin, end);
    });
}

}  // namespace kestil::media
