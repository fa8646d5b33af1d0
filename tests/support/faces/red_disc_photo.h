// Photos for the stand-in face models: a background with red discs (a disc is "a face" to the stand-in
// detector, its box the disc's bounding square), painted with 4 x 4 supersampling at their edges and written as BMP,
// which the general decoder reads without loss.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "media/imaging/rgb_image.h"

namespace kestil::testing {

struct Colour {
    int r, g, b;
};

struct Disc {
    double cx, cy, radius;  // continuous pixel coordinates: pixel (x, y) covers [x, x + 1) x [y, y + 1)
    Colour colour{255, 0, 0};
};

inline imaging::RgbImage paint_photo(std::uint32_t width, std::uint32_t height, Colour background,
                                     const std::vector<Disc>& discs) {
    imaging::RgbImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(std::size_t{width} * height * 3);
    auto colour_at = [&](double px, double py) {
        Colour c = background;
        for (const Disc& d : discs)
            if (std::hypot(px - d.cx, py - d.cy) < d.radius) c = d.colour;
        return c;
    };
    auto near_an_edge = [&](double px, double py) {
        for (const Disc& d : discs)
            if (std::abs(std::hypot(px - d.cx, py - d.cy) - d.radius) < 1.0) return true;
        return false;
    };
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            double r = 0, g = 0, b = 0;
            if (near_an_edge(x + 0.5, y + 0.5)) {
                for (int sy = 0; sy < 4; ++sy)
                    for (int sx = 0; sx < 4; ++sx) {
                        const Colour c = colour_at(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4);
                        r += c.r / 16.0, g += c.g / 16.0, b += c.b / 16.0;
                    }
            } else {
                const Colour c = colour_at(x + 0.5, y + 0.5);
                r = c.r, g = c.g, b = c.b;
            }
            std::uint8_t* p = image.pixels.data() + (std::size_t{y} * width + x) * 3;
            p[0] = static_cast<std::uint8_t>(std::lround(r));
            p[1] = static_cast<std::uint8_t>(std::lround(g));
            p[2] = static_cast<std::uint8_t>(std::lround(b));
        }
    }
    return image;
}

// 24-bit bottom-up BMP.
inline std::vector<std::uint8_t> encode_bmp(const imaging::RgbImage& image) {
    const std::uint32_t row = (image.width * 3 + 3) / 4 * 4;
    const std::uint32_t data = row * image.height;
    std::vector<std::uint8_t> out(54 + data, 0);
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    out[0] = 'B';
    out[1] = 'M';
    put32(2, 54 + data);
    put32(10, 54);
    put32(14, 40);
    put32(18, image.width);
    put32(22, image.height);
    out[26] = 1;
    out[28] = 24;
    put32(34, data);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        std::uint8_t* dst = out.data() + 54 + std::size_t{image.height - 1 - y} * row;
        const std::uint8_t* src = image.pixels.data() + std::size_t{y} * image.width * 3;
        for (std::uint32_t x = 0; x < image.width; ++x) {
            dst[x * 3] = src[x * 3 + 2];
            dst[x * 3 + 1] = src[x * 3 + 1];
            dst[x * 3 + 2] = src[x * 3];
        }
    }
    return out;
}

// Where a point of the stored picture (width x height) lies once the picture is turned upright by
// EXIF orientation `o`.
struct Point {
    double x, y;
};
inline Point upright_point(int o, double width, double height, Point p) {
    switch (o) {
        case 2: return {width - p.x, p.y};
        case 3: return {width - p.x, height - p.y};
        case 4: return {p.x, height - p.y};
        case 5: return {p.y, p.x};
        case 6: return {height - p.y, p.x};
        case 7: return {height - p.y, width - p.x};
        case 8: return {p.y, width - p.x};
        default: return p;
    }
}

}  // namespace kestil::testing
