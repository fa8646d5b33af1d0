// How a computed colour value becomes a byte everywhere in the render pipeline: to the
// nearest integer with halves away from zero, then clamped to 0..255. A NaN (only input
// that skipped normalisation can make one) becomes 0 instead of an undefined conversion.
#pragma once

#include <cstdint>

namespace kestil::media {

// Written without a call to the maths library's round (the compiler does not inline it
// on the baseline instruction set): v - trunc(v) is exact, so comparing it with a half
// rounds exactly as round() does.
inline std::uint8_t round_to_byte(double v) {
    if (!(v > 0)) return 0;
    if (v >= 254.5) return 255;
    const int whole = static_cast<int>(v);
    return static_cast<std::uint8_t>(whole + (v - whole >= 0.5));
}

// The same in single precision, for the kernels whose formulas are written in it.
inline std::uint8_t round_to_byte(float v) {
    if (!(v > 0)) return 0;
    if (v >= 254.5f) return 255;
    const int whole = static_cast<int>(v);
    return static_cast<std::uint8_t>(whole + (v - static_cast<float>(whole) >= 0.5f));
}

// Limits a value to 0..1; a NaN counts as 0.
inline double clamp_unit(double v) {
    if (!(v > 0)) return 0;
    return v < 1 ? v : 1;
}

}  // namespace kestil::media
