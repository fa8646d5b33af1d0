// Our EXIF writer: builds the TIFF structure of an EXIF block from a list of fields.
//
// Layout: header, 0th IFD, then the Exif, GPS and Interoperability IFDs as far as they
// have fields; each directory's entries in ascending tag order, each followed by its
// values longer than four bytes (padded to an even length), no 1st IFD. The pointer
// tags are made here: ExifIFDPointer whenever the Exif or Interoperability IFD is
// written, GPSInfoIFDPointer when GPS fields exist, InteroperabilityIFDPointer in the
// Exif IFD when Interoperability fields exist.
//
// All or nothing: a field that cannot be written exactly as given (unknown type, a value
// whose length does not match its count, a tag given twice in one directory, a
// structure past 32-bit offsets) fails the whole call; no field is ever dropped
// silently. Only the structural tags (pointers, strip, tile and thumbnail offsets) are
// left out on purpose: their values are offsets into the source and mean nothing here.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.h"

namespace kestil::media {

enum class ExifDirectory : std::uint8_t { primary, exif, gps, interop };

enum class ByteOrder : std::uint8_t { little, big };

struct ExifField {
    ExifDirectory directory = ExifDirectory::primary;
    std::uint16_t tag = 0;
    std::uint16_t type = 0;  // TIFF type 1..12
    std::uint32_t count = 0;
    std::vector<std::uint8_t> value;  // count elements, already in the block's byte order
};

// Tags whose values are offsets into their own file; the writer never copies them.
bool is_structural_exif_tag(std::uint16_t tag);

// A LONG field of count 1.
ExifField exif_long_field(ExifDirectory directory, std::uint16_t tag, std::uint32_t value, ByteOrder order);

// The TIFF structure ("II*\0" or "MM\0*", 0th IFD at offset 8, then the directories).
Result<std::vector<std::uint8_t>> write_exif_tiff(ByteOrder order, std::span<const ExifField> fields);

}  // namespace kestil::media
