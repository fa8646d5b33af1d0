// Pictures for the kernel tests: noise (every byte value, the worst case for rounding) and
// smooth light with hard edges (what photos look like).
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace kestil::media::testing {

struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgb;
};

inline Picture noise_picture(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    Picture p{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
    std::mt19937 rng(seed);
    for (auto& b : p.rgb) b = static_cast<std::uint8_t>(rng());
    return p;
}

inline Picture scene_picture(std::uint32_t width, std::uint32_t height) {
    Picture p{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* q = p.rgb.data() + (std::size_t{y} * width + x) * 3;
            const bool block = ((x / 17) + (y / 13)) % 3 == 0;
            q[0] = static_cast<std::uint8_t>(block ? 250 : x * 255 / (width > 1 ? width - 1 : 1));
            q[1] = static_cast<std::uint8_t>(block ? 10 : y * 255 / (height > 1 ? height - 1 : 1));
            q[2] = static_cast<std::uint8_t>((x * 7 + y * 3) % 256);
        }
    return p;
}

}  // namespace kestil::media::testing
