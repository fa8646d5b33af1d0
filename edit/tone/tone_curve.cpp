// The channel curve, step by step in a fixed order; all arithmetic in doubles.
#include "edit/tone/tone_curve.h"

#include <cmath>

#include "edit/tone/pixel_round.h"

namespace kestil::edit {

namespace {

// NaN (0 / 0 of a degenerate stretch) goes to the low end, and -0 (a negative gain
// times 0) to +0 so the preview samples never read "-0.0".
double clamp01(double x) {
    if (!(x >= 0)) return 0;
    if (x > 1) return 1;
    return x + 0.0;
}

}  // namespace

bool has_tone_adjustments(const Edit& e) {
    return e.contrast || e.color || e.effect || e.effect_color || e.fill != 0 || e.highlights != 0 ||
           e.shadows != 0 || e.temp != 0 || e.saturation != 0;
}

ToneCurve::ToneCurve(const Edit& e)
    : fill_(e.fill),
      shadows_(e.shadows),
      highlights_(e.highlights),
      red_scale_(1 + 0.15 * e.temp),
      blue_scale_(1 - 0.15 * e.temp) {
    if (e.color) gain_ = *e.color;
    if (e.contrast) {
        stretch_ = true;
        lo_ = (*e.contrast)[0];
        hi_ = (*e.contrast)[1];
    }
}

double ToneCurve::operator()(Channel channel, double t) const {
    const int k = static_cast<int>(channel);
    double x = t * gain_[k];
    if (stretch_) x = (x - lo_) / (hi_ - lo_);
    x = clamp01(x);
    if (fill_ > 0) x = 1 - std::pow(1 - x, (fill_ + fill_) + 1);
    if (shadows_ > 0) x = x - shadows_ * x * (1 - x) * (1 - x);
    if (highlights_ > 0) x = x + (1 - x) * (highlights_ * x * x);
    if (channel == Channel::red) x = x * red_scale_;
    if (channel == Channel::blue) x = x * blue_scale_;
    return clamp01(x);
}

ToneLuts build_tone_luts(const Edit& edit) {
    const ToneCurve curve(edit);
    ToneLuts luts{};
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 256; ++i) {
            const double t = i / 255.0;
            luts[k * 256 + i] = round_to_byte(255 * curve(static_cast<Channel>(k), t));
        }
    }
    return luts;
}

}  // namespace kestil::edit
