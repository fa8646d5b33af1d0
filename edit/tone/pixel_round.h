// How the render pipeline turns a computed colour value into a byte: to the nearest
// integer with halves away from zero, then clamped to 0..255. A NaN, which only edits
// that skipped normalisation can produce, becomes 0 rather than an undefined conversion.
#pragma once

#include <cmath>
#include <cstdint>

namespace kestil::edit {

inline std::uint8_t round_to_byte(double v) {
    const double r = std::round(v);
    if (!(r > 0)) return 0;
    if (r >= 255) return 255;
    return static_cast<std::uint8_t>(r);
}

}  // namespace kestil::edit
