// Red-eye repair: inside an ellipse, red is lowered to the mean of green and blue (rounded
// up) wherever it is higher. Green and blue stay as they are.
#pragma once

#include <cstdint>
#include <span>

namespace kestil::media {

// Centre and radii as fractions: cx and rx of the width, cy and ry of the height.
struct RedEyeSpot {
    double cx = 0;
    double cy = 0;
    double rx = 0;
    double ry = 0;
};

// In place, visiting only the ellipse's bounding box clipped to the picture; any numbers
// are safe (an empty or inverted box does nothing, a NaN position touches no pixel).
void remove_red_eye(std::span<std::uint8_t> rgb, std::uint32_t width, std::uint32_t height, const RedEyeSpot& spot);

}  // namespace kestil::media
