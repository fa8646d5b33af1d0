// The picture handed from ffmpeg to the sprite maker, and its JPEG encoding.
// ffmpeg writes the sheet as PPM (a header and raw RGB), so no image decoder is
// needed here; the encoder is the one seam to the image code of the indexer.
#pragma once

#include <cstdint>
#include <vector>

#include "common/result.h"

namespace kestil::video {

struct RgbSheet {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgb;  // width * height * 3, rows top to bottom
};

// Reads one binary PPM (P6, maxval 255) as ffmpeg writes it.
Result<RgbSheet> parse_ppm(const std::vector<std::uint8_t>& bytes);

// Baseline JPEG with 4:2:0 chroma at `quality` (1..100).
Result<std::vector<std::uint8_t>> encode_sheet_jpeg(const RgbSheet& sheet, int quality);

}  // namespace kestil::video
