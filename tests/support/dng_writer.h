// A minimal DNG writer for tests: one CFA raw image of 16-bit samples, optionally behind an IFD0 that
// holds a JPEG preview, so LibRaw can be exercised without camera files.
#pragma once

#include <cstdint>
#include <vector>

namespace kestil::imaging::testing {

struct DngLayout {
    std::uint32_t width = 64;
    std::uint32_t height = 48;
    std::uint16_t sample = 2000;             // every raw sample
    std::uint16_t orientation = 1;           // EXIF orientation in IFD0
    std::vector<std::uint8_t> preview_jpeg;  // empty: no preview IFD
    std::uint32_t preview_width = 0;
    std::uint32_t preview_height = 0;
};

std::vector<std::uint8_t> make_dng(const DngLayout& layout);

}  // namespace kestil::imaging::testing
