// Edit fields to kernel parameters.
#include "edit/render/kernel_params.h"

#include <limits>

namespace kestil::edit {
namespace {

// A NaN fails the comparison and so gives the floor.
double at_least(double v, double floor) { return v > floor ? v : floor; }

}  // namespace

media::RedEyeSpot red_eye_params(const RedEye& item) { return {item[0], item[1], item[2], item[3]}; }

media::RetouchSpot retouch_params(const Retouch& item) { return {item[0], item[1], item[2], item[3], item[4]}; }

media::FocusParams focus_params(const Focus& focus) {
    media::FocusParams p;
    p.kind = media::focus_kind(focus.kind);
    p.x = focus.x;
    p.y = focus.y;
    p.size = focus.size;
    p.amount = focus.amount;
    // Without a colour in the edit, the default of FocusParams stays.
    if (focus.color) p.color = *focus.color;
    return p;
}

// A scale of 3000 gives a glow sigma of 20 and a sharpen sigma of 1.5; at 600 they are 4 and the
// lower bound 0.5.
double glow_sigma(double effect_scale) { return at_least(effect_scale / 150, 1.0); }
double sharpen_sigma(double effect_scale) { return at_least(effect_scale / 2000, 0.5); }

float unsharp_amount(double sharpen) {
    const double a = 2 * sharpen;
    const double top = std::numeric_limits<float>::max();
    // The limit is applied in double precision, before the cast could leave the float range.
    return static_cast<float>(a < top ? a : top);
}

float glow_factor(double glow) {
    const double g = 0.7 * glow;
    // Dividing by 512 leaves room for a byte: b * k * 255 is at most 255 / 512 of the largest
    // float.
    const double top = std::numeric_limits<float>::max() / 512;
    return static_cast<float>(g < top ? g : top) / 255.0f;
}

}  // namespace kestil::edit
