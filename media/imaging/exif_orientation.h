// The EXIF Orientation of a picture file: found in the EXIF block of its container (JPEG APP1, PNG
// eXIf, WebP EXIF chunk, Photoshop image resource, or a bare TIFF header) and read from the primary
// image directory. Any other case is 1, upright.
#pragma once

#include <cstdint>
#include <span>

namespace kestil::imaging {

// 1 when there is no EXIF block, no Orientation field, a field that is not BYTE, SHORT or LONG, a
// field without elements, or a value that does not fit 16 bits.
std::uint16_t read_exif_orientation(std::span<const std::uint8_t> file_bytes);

// The same rule over a TIFF-structured EXIF block (starting with "II*\0" or "MM\0*").
std::uint16_t tiff_orientation(std::span<const std::uint8_t> tiff);

}  // namespace kestil::imaging
