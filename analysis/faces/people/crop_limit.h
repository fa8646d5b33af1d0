// The side of a face crop kept within the decoded picture.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

namespace kestil::people {

// `value` clamped to 1..limit; none for a limit of 0 (a picture always has a pixel per side).
inline std::optional<std::uint32_t> min_nonzero_limit(std::uint32_t value, std::uint32_t limit) {
    if (limit == 0) return std::nullopt;
    return std::max<std::uint32_t>(1, std::min(value, limit));
}

}  // namespace kestil::people
