// The focus effect: an effect picture (grey, blurred, or tinted by a colour) blended into
// the picture with a weight per pixel. "bw" and "soft" leave a circle around a centre
// untouched and reach the full effect at twice its radius; "grad" fades a colour from the
// top down to a horizontal line. Positions are fractions of this picture's width and
// height, the size a fraction of its longer side.
//
// Guards for values normalisation would have corrected: every weight ends in 0..1 and a
// weight that is not a number counts as 0 (the pixel keeps its colour); a circle of radius
// 0 puts the full effect everywhere.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "media/kernels/simd.h"

namespace kestil::media {

enum class FocusKind { none, bw, soft, grad };

// "bw", "soft" or "grad", compared byte for byte; any other text is none (no effect).
FocusKind focus_kind(std::string_view kind);

inline constexpr std::array<double, 3> kDefaultGradColor{1.0, 0.7, 0.4};

struct FocusParams {
    FocusKind kind = FocusKind::none;
    double x = 0.5;
    double y = 0.5;
    double size = 0.5;
    double amount = 0.5;
    std::array<double, 3> color = kDefaultGradColor;  // the "grad" channel factors
};

// Changes the picture in place; does nothing for none or a buffer shorter than the picture.
// effect_scale sets the blur of "soft": sigma max(effect_scale x amount / 150, 1).
void apply_focus(std::span<std::uint8_t> rgb, std::uint32_t width, std::uint32_t height, const FocusParams& focus,
                 double effect_scale, Isa isa = best_isa());

// The weights, for one pixel.
double radial_focus_weight(std::uint32_t px, std::uint32_t py, double cx, double cy, double radius);
double grad_focus_weight(std::uint32_t py, std::uint32_t height, double y, double size, double amount);

}  // namespace kestil::media
