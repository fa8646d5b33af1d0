// The edit record turned into the explicit parameters of the pixel kernels, with the
// guards that keep an edit that skipped normalisation from asking a kernel for the
// impossible (an amount past the single-precision range, a sigma that is not a number).
#pragma once

#include "edit/model/edit.h"
#include "media/geometry/red_eye.h"
#include "media/geometry/retouch.h"
#include "media/kernels/focus.h"

namespace kestil::edit {

media::RedEyeSpot red_eye_params(const RedEye& item);
media::RetouchSpot retouch_params(const Retouch& item);
media::FocusParams focus_params(const Focus& focus);

// Blur sigmas from the effect scale: glow max(scale / 150, 1), sharpen max(scale / 2000,
// 0.5); a scale that is not a number gives the lower bound.
double glow_sigma(double effect_scale);
double sharpen_sigma(double effect_scale);

// a = 2 x sharpen in single precision, at most the largest finite float (so a zero
// difference stays zero instead of becoming NaN).
float unsharp_amount(double sharpen);
// k = (0.7 x glow in single precision) / 255, the division in single precision; the
// product is kept small enough that b x k x 255 stays finite.
float glow_factor(double glow);

}  // namespace kestil::edit
