// The marker segments of a JPEG up to its first scan, for tests that check what an encoder
// wrote: which application segments, the frame header's sampling, the tables.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace kestil::testing {

struct JpegSegment {
    std::uint8_t marker = 0;            // the byte after FF (E0 for APP0, DB for DQT, ...)
    std::vector<std::uint8_t> payload;  // after the two length bytes
};

// Every segment from SOI up to and including SOS; nothing when the bytes do not parse.
inline std::optional<std::vector<JpegSegment>> jpeg_segments(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return std::nullopt;
    std::vector<JpegSegment> out;
    std::size_t i = 2;
    while (i + 4 <= bytes.size()) {
        if (bytes[i] != 0xFF) return std::nullopt;
        const std::uint8_t marker = bytes[i + 1];
        const std::size_t length = (std::size_t{bytes[i + 2]} << 8) | bytes[i + 3];
        if (length < 2 || i + 2 + length > bytes.size()) return std::nullopt;
        out.push_back({marker, std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(i + 4),
                                                         bytes.begin() + static_cast<std::ptrdiff_t>(i + 2 + length))});
        if (marker == 0xDA) return out;
        i += 2 + length;
    }
    return std::nullopt;
}

}  // namespace kestil::testing
