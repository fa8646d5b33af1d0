// A bounded walk over JPEG markers: the frame header and first scan (to size the decoder's memory
// before decoding) and the EXIF segment. Reads nothing past the first scan.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestil::imaging {

struct JpegComponentSampling {
    std::uint32_t h = 1;
    std::uint32_t v = 1;
};

struct JpegFrameInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t frame_marker = 0;  // the SOFn marker: 0xC2 is progressive with Huffman coding
    std::vector<JpegComponentSampling> sampling;  // per component, in frame order
    // Progressive, or a first scan that holds fewer components than the frame: the decoder then keeps
    // every coefficient of the full-size picture in memory, whatever the output scale.
    bool buffers_whole_image = false;
    // Bytes of that coefficient store (0 when the image is not buffered).
    std::uint64_t coefficient_bytes = 0;
};

// The first frame header and scan; nothing when the data holds no readable frame header.
std::optional<JpegFrameInfo> scan_jpeg_frame(std::span<const std::uint8_t> jpeg);

// Whether an APP14 "Adobe" segment comes before the first scan. Adobe's writers store the inks
// of a CMYK or YCCK picture inverted, and mark it so.
bool jpeg_has_adobe_marker(std::span<const std::uint8_t> jpeg);

// The TIFF block of the first APP1 "Exif" segment before the first scan.
std::optional<std::span<const std::uint8_t>> jpeg_exif_block(std::span<const std::uint8_t> jpeg);

}  // namespace kestil::imaging
