// Puts an EXIF block into a JPEG: one APP1 segment ("Exif\0\0" and the TIFF structure)
// right after the start-of-image marker, ahead of every segment the encoder wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/result.h"

namespace kestil::media {

// The most an APP1 payload may hold: its length field counts itself and stops at 65535.
inline constexpr std::size_t kMaxExifPayloadBytes = 65533;

// FF E1, the length, "Exif\0\0" and `tiff`: the segment insert_exif_segment puts after FF D8.
// Fails when the payload would not fit one segment.
Result<std::vector<std::uint8_t>> exif_app1_segment(std::span<const std::uint8_t> tiff);

// FF D8, `segment`, then the JPEG from its third byte on. Fails when `jpeg` does not start with FF D8.
Result<std::vector<std::uint8_t>> insert_jpeg_segment(std::span<const std::uint8_t> jpeg,
                                                      std::span<const std::uint8_t> segment);

// FF D8, FF E1, the length, "Exif\0\0", `tiff`, then the JPEG from its third byte on.
// Fails when the payload would not fit one segment or `jpeg` does not start with FF D8.
Result<std::vector<std::uint8_t>> insert_exif_segment(std::span<const std::uint8_t> jpeg,
                                                      std::span<const std::uint8_t> tiff);

}  // namespace kestil::media
