// Decodes PNG and JPEG bytes in tests (stb_image, compiled privately into the one
// test file that defines KESTIL_DECODED_IMAGE_IMPLEMENTATION).
#pragma once

#include <cstdint>
#include <vector>

namespace kestil::testing {

struct DecodedImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // empty when the bytes did not decode

    // Mean of (r + g + b) / 3 over a rectangle.
    double mean_brightness(int x0, int y0, int w, int h) const {
        double sum = 0;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) {
                const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
                sum += (rgb[i] + rgb[i + 1] + rgb[i + 2]) / 3.0;
            }
        return sum / (static_cast<double>(w) * h);
    }
};

DecodedImage decode_image(const std::vector<std::uint8_t>& bytes);

}  // namespace kestil::testing
