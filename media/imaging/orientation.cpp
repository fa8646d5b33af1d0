// EXIF orientation as a pixel permutation: each source pixel (x, y) moves to one destination.
// The banded forms walk the side whose rows stay put inside the band, so each step reads (or
// writes) a run of neighbouring pixels rather than one pixel a row apart.
#include "media/imaging/orientation.h"

#include <cstring>

namespace kestil::imaging {

namespace {

struct Point {
    std::uint64_t x, y;
};

// Where source pixel (x, y) of a w x h picture goes.
Point destination(std::uint16_t orientation, std::uint64_t w, std::uint64_t h, std::uint64_t x, std::uint64_t y) {
    switch (orientation) {
        case 2: return {w - 1 - x, y};
        case 3: return {w - 1 - x, h - 1 - y};
        case 4: return {x, h - 1 - y};
        case 5: return {y, x};
        case 6: return {h - 1 - y, x};
        case 7: return {h - 1 - y, w - 1 - x};
        case 8: return {y, w - 1 - x};
        default: return {x, y};
    }
}

// The source pixel of destination (dx, dy) in a w x h source: destination() undone.
Point source(std::uint16_t orientation, std::uint64_t w, std::uint64_t h, std::uint64_t dx, std::uint64_t dy) {
    switch (orientation) {
        case 2: return {w - 1 - dx, dy};
        case 3: return {w - 1 - dx, h - 1 - dy};
        case 4: return {dx, h - 1 - dy};
        case 5: return {dy, dx};
        case 6: return {dy, h - 1 - dx};
        case 7: return {w - 1 - dy, h - 1 - dx};
        case 8: return {w - 1 - dy, dx};
        default: return {dx, dy};
    }
}

}  // namespace

bool orientation_swaps(std::uint16_t orientation) { return orientation >= 5 && orientation <= 8; }

RgbImage apply_exif_orientation(RgbImage image, std::uint16_t orientation) {
    const std::uint64_t w = image.width;
    const std::uint64_t h = image.height;
    if (orientation < 2 || orientation > 8 || w == 0 || h == 0 || image.pixels.size() < w * h * 3) return image;
    const bool swaps = orientation_swaps(orientation);
    RgbImage out;
    out.width = swaps ? image.height : image.width;
    out.height = swaps ? image.width : image.height;
    out.pixels.resize(w * h * 3);
    const std::uint64_t out_w = out.width;
    const std::uint8_t* src = image.pixels.data();
    std::uint8_t* dst = out.pixels.data();
    for (std::uint64_t y = 0; y < h; ++y) {
        for (std::uint64_t x = 0; x < w; ++x) {
            const Point d = destination(orientation, w, h, x, y);
            std::memcpy(dst + (d.y * out_w + d.x) * 3, src + (y * w + x) * 3, 3);
        }
    }
    return out;
}

void oriented_rows(const RgbImage& image, std::uint16_t orientation, std::uint32_t first, std::uint32_t count,
                   std::uint8_t* out) {
    const std::uint64_t w = image.width, h = image.height;
    const std::uint64_t out_w = orientation_swaps(orientation) ? h : w;
    const std::uint8_t* src = image.pixels.data();
    if (!orientation_swaps(orientation)) {
        for (std::uint64_t k = 0; k < count; ++k)
            for (std::uint64_t dx = 0; dx < out_w; ++dx) {
                const Point s = source(orientation, w, h, dx, first + k);
                std::memcpy(out + (k * out_w + dx) * 3, src + (s.y * w + s.x) * 3, 3);
            }
        return;
    }
    // A destination column of the band is a run of one source row.
    for (std::uint64_t dx = 0; dx < out_w; ++dx)
        for (std::uint64_t k = 0; k < count; ++k) {
            const Point s = source(orientation, w, h, dx, first + k);
            std::memcpy(out + (k * out_w + dx) * 3, src + (s.y * w + s.x) * 3, 3);
        }
}

void place_oriented_rows(const std::uint8_t* rows, std::uint32_t width, std::uint32_t height, std::uint32_t first,
                         std::uint32_t count, std::uint16_t orientation, RgbImage& turned) {
    const std::uint64_t w = width, h = height, out_w = turned.width;
    std::uint8_t* dst = turned.pixels.data();
    if (!orientation_swaps(orientation)) {
        for (std::uint64_t k = 0; k < count; ++k)
            for (std::uint64_t x = 0; x < w; ++x) {
                const Point d = destination(orientation, w, h, x, first + k);
                std::memcpy(dst + (d.y * out_w + d.x) * 3, rows + (k * w + x) * 3, 3);
            }
        return;
    }
    // A source column of the band lands as a run in one destination row.
    for (std::uint64_t x = 0; x < w; ++x)
        for (std::uint64_t k = 0; k < count; ++k) {
            const Point d = destination(orientation, w, h, x, first + k);
            std::memcpy(dst + (d.y * out_w + d.x) * 3, rows + (k * w + x) * 3, 3);
        }
}

}  // namespace kestil::imaging
