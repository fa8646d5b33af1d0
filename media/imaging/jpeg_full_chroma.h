// Baseline JPEG without chroma subsampling, through the plain libjpeg API (TurboJPEG cannot set
// the JFIF version): Y, Cb and Cr all sampled 1x1; the standard's example quantisation tables
// scaled by the usual quality rule and limited to 1..255; the standard Huffman tables; one
// JFIF 1.02 APP0 segment (no density unit, density 1 by 1, no thumbnail) and no other
// application segment.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.h"

namespace kestil::media {

// `rgb` holds width x height tight 8-bit RGB pixels, top row first. Errors: libjpeg's message,
// or a text for a buffer shorter than the picture or a size JPEG cannot hold (above 65500).
Result<std::vector<std::uint8_t>> encode_jpeg_full_chroma(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                                          std::uint32_t height, int quality);

}  // namespace kestil::media
