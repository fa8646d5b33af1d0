// How the render pipeline turns a computed colour value into a byte: to the nearest
// integer with halves away from zero, then clamped to 0..255 (a NaN becomes 0). The one
// definition lives with the pixel kernels.
#pragma once

#include "media/kernels/byte_round.h"

namespace kestil::edit {

using media::round_to_byte;

}  // namespace kestil::edit
