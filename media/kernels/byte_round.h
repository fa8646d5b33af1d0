// How a computed colour value becomes a byte everywhere in the render pipeline: to the
// nearest integer with halves away from zero, then clamped to 0..255. A NaN (only input
// that skipped normalisation can make one) becomes 0 instead of an undefined conversion.
#pragma once

#include <cmath>
#include <cstdint>

namespace kestil::media {

inline std::uint8_t round_to_byte(double v) {
    const double r = std::round(v);
    if (!(r > 0)) return 0;
    if (r >= 255) return 255;
    return static_cast<std::uint8_t>(r);
}

// The same in single precision, for the kernels whose formulas are written in it.
inline std::uint8_t round_to_byte(float v) {
    const float r = std::round(v);
    if (!(r > 0)) return 0;
    if (r >= 255) return 255;
    return static_cast<std::uint8_t>(r);
}

// Limits a value to 0..1; a NaN counts as 0.
inline double clamp_unit(double v) {
    if (!(v > 0)) return 0;
    return v < 1 ? v : 1;
}

}  // namespace kestil::media
