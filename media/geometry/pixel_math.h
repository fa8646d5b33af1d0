// Conversions from the doubles of an edit to pixel numbers that no value can push out of
// range: NaN becomes 0 and everything else saturates at the ends of the type.
#pragma once

#include <cmath>
#include <cstdint>

namespace kestil::media {

// round(v), halves away from zero, as an unsigned 32-bit number.
inline std::uint32_t round_to_u32(double v) {
    const double r = std::round(v);
    if (!(r > 0)) return 0;
    if (r >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(r);
}

// v limited to lo..hi as a 64-bit integer (the caller has floored, ceiled or rounded it).
inline std::int64_t to_index(double v, std::int64_t lo, std::int64_t hi) {
    if (!(v > static_cast<double>(lo))) return lo;
    if (v >= static_cast<double>(hi)) return hi;
    return static_cast<std::int64_t>(v);
}

}  // namespace kestil::media
