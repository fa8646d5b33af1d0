// The element sizes of the TIFF field types, for the EXIF reader and writer alike.
#pragma once

#include <cstdint>

namespace kestil::media {

// Bytes per element of a TIFF type 1..12 (BYTE to DOUBLE); 0 for any other type.
constexpr unsigned tiff_type_size(std::uint16_t type) {
    switch (type) {
        case 1: case 2: case 6: case 7: return 1;
        case 3: case 8: return 2;
        case 4: case 9: case 11: return 4;
        case 5: case 10: case 12: return 8;
        default: return 0;
    }
}

}  // namespace kestil::media
