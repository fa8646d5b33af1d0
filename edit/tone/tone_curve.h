// The per-channel tone curve of an edit (colour gains, level stretch, fill light,
// shadows, highlights, temperature) and the three 256-entry tables taken from it.
// The preview filter samples the same curve at 33 points, so both follow one function.
#pragma once

#include <array>
#include <cstdint>

#include "edit/model/edit.h"

namespace kestil::edit {

enum class Channel { red = 0, green = 1, blue = 2 };

// Red table, then green, then blue; entry i is the output byte for input byte i.
using ToneLuts = std::array<std::uint8_t, 768>;

// True when any of contrast, color, effect or effect_color is present, or any of fill,
// highlights, shadows, temp or saturation is not 0. Otherwise tone leaves pixels alone.
bool has_tone_adjustments(const Edit& edit);

// The curve f_k(t) for t in 0..1; the result always lies in 0..1. A level stretch whose
// white point equals its black point (only possible in edits that skipped normalisation)
// becomes a step: inputs above the point go to 1, the rest to 0.
class ToneCurve {
public:
    explicit ToneCurve(const Edit& edit);
    double operator()(Channel channel, double t) const;

private:
    Rgb gain_{1, 1, 1};
    bool stretch_ = false;
    double lo_ = 0, hi_ = 1;
    double fill_, shadows_, highlights_;
    double red_scale_, blue_scale_;
};

ToneLuts build_tone_luts(const Edit& edit);

}  // namespace kestil::edit
