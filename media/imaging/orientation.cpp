// EXIF orientation as a pixel permutation: each source pixel (x, y) moves to one destination.
#include "media/imaging/orientation.h"

#include <cstring>

namespace kestil::imaging {

RgbImage apply_exif_orientation(RgbImage image, std::uint16_t orientation) {
    const std::uint64_t w = image.width;
    const std::uint64_t h = image.height;
    if (orientation < 2 || orientation > 8 || w == 0 || h == 0 || image.pixels.size() < w * h * 3) return image;
    const bool swaps = orientation >= 5;
    RgbImage out;
    out.width = swaps ? image.height : image.width;
    out.height = swaps ? image.width : image.height;
    out.pixels.resize(w * h * 3);
    const std::uint64_t out_w = out.width;
    const std::uint8_t* src = image.pixels.data();
    std::uint8_t* dst = out.pixels.data();
    for (std::uint64_t y = 0; y < h; ++y) {
        for (std::uint64_t x = 0; x < w; ++x) {
            std::uint64_t dx = x, dy = y;
            switch (orientation) {
                case 2: dx = w - 1 - x; dy = y; break;
                case 3: dx = w - 1 - x; dy = h - 1 - y; break;
                case 4: dx = x; dy = h - 1 - y; break;
                case 5: dx = y; dy = x; break;
                case 6: dx = h - 1 - y; dy = x; break;
                case 7: dx = h - 1 - y; dy = w - 1 - x; break;
                case 8: dx = y; dy = w - 1 - x; break;
                default: break;
            }
            std::memcpy(dst + (dy * out_w + dx) * 3, src + (y * w + x) * 3, 3);
        }
    }
    return out;
}

}  // namespace kestil::imaging
