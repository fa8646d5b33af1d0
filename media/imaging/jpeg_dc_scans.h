// The DC-only road of a progressive JPEG decoded at 1/8. At that scale a component sampled at the
// frame's full rate is turned back by a one-point inverse DCT, which reads nothing but each block's
// DC coefficient; in a progressive file those travel in scans of their own (spectral start 0), and
// the AC scans, most of the file, change nothing the decoder shows. So the decoder is fed the
// file without the AC scans of those components, and keeps two bytes a block for them instead of
// the whole block. A component that libjpeg scales up through its inverse DCT (the chroma of 4:2:0)
// still needs its AC scans, which are fed as they are.
//
// Only streams of the usual shape take this road: progressive Huffman coding, one frame, scan
// headers, tables and restart markers of the left-out scans as the full decode would accept them.
// Everything else is decoded whole, so a stream the full decode refuses is refused the same way.
// Damage inside the entropy-coded data of a left-out scan is not seen: that data is never read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "media/imaging/jpeg_markers.h"

namespace kestil::imaging {

struct JpegByteRange {
    std::size_t offset = 0;
    std::size_t size = 0;
};

struct JpegDcPlan {
    // The bytes the decoder reads, in order: the file less the AC scans it does not need. When the
    // file ends without its end marker, so does the last range.
    std::vector<JpegByteRange> ranges;
    // Per component in frame order: true when it is fed its DC coefficients only.
    std::vector<bool> dc_only;
};

// Whether a frame decoded at 1/8 may take the DC-only road: progressive Huffman, 1 to 4 components
// sampled 1 to 4 times.
bool dc_only_frame(const JpegFrameInfo& frame);

// Whether libjpeg, decoding at 1/8, gives this component a one-point inverse DCT: it scales a
// component up by its DCT (instead of upsampling) while both sampling ratios are even.
bool component_dc_only_at_eighth(const JpegComponentSampling& c, std::uint32_t hmax, std::uint32_t vmax);

// What the DC-only decode of such a frame holds for its coefficients: two bytes a block and one
// window of block rows for each DC-only component, every block for the others.
std::uint64_t dc_only_coefficient_bytes(const JpegFrameInfo& frame);

// The plan for the whole file, or nothing when the stream is not of that shape.
std::optional<JpegDcPlan> plan_dc_only_decode(std::span<const std::uint8_t> jpeg);

}  // namespace kestil::imaging
