// Retouch: a round spot is painted over with pixels copied from a fixed offset, fully up
// to 0.6 of the radius from the centre and fading linearly to nothing at the radius.
#pragma once

#include <cstdint>
#include <span>

namespace kestil::media {

// Fractions: the spot (x, y) and the place copied from (source_x, source_y) of the width
// and height, the radius of the longer side.
struct RetouchSpot {
    double x = 0;
    double y = 0;
    double source_x = 0;
    double source_y = 0;
    double radius = 0;
};

// In place. All new values are computed from the picture as it was before this spot and
// written afterwards, so a source overlapping the spot copies the old pixels. Pixels whose
// source falls outside the picture are skipped. Only the spot's bounding box is visited;
// any numbers are safe.
void retouch_spot(std::span<std::uint8_t> rgb, std::uint32_t width, std::uint32_t height, const RetouchSpot& spot);

}  // namespace kestil::media
