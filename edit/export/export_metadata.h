// The EXIF block of an exported photo: the source's own block less what no longer
// describes the exported pixels (thumbnail, orientation, pixel sizes, maker note) and,
// without location, less the GPS directory; plus the exported pixel size. Written in
// the source's byte order into one APP1 segment right after the JPEG's start marker.
//
// Never fails: when the block cannot be made whole (no source block, an unreadable or
// damaged one, a field the writer cannot write, a block too large for one segment) the
// photo goes out with no EXIF at all, never with a partly copied block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "edit/export/export_metadata_mode.h"
#include "media/metadata/exif_block.h"
#include "media/exif_write/exif_writer.h"

namespace kestil::edit {

inline constexpr std::uint16_t kPixelXDimensionTag = 40962;
inline constexpr std::uint16_t kPixelYDimensionTag = 40963;

// The export's APP1 segment (the bytes that go right after the JPEG's FF D8), or nothing when
// the photo goes out without EXIF. `width` and `height` are those of the exported (upright)
// picture.
std::vector<std::uint8_t> export_exif_segment(const std::string& source, std::uint32_t width, std::uint32_t height,
                                              ExportMetadataMode mode);

// `jpeg` with the export's EXIF segment, or `jpeg` unchanged. `width` and `height` are
// those of the exported (upright) picture.
std::vector<std::uint8_t> write_export_exif(std::vector<std::uint8_t> jpeg, const std::string& source,
                                            std::uint32_t width, std::uint32_t height, ExportMetadataMode mode);

// The fields that go to the writer, in the reader's order, the pixel size last. Fails
// when the reader had to leave out a field that would have been copied.
Result<std::vector<media::ExifField>> export_exif_fields(const media::ExifBlock& block, std::uint32_t width,
                                                         std::uint32_t height, ExportMetadataMode mode);

}  // namespace kestil::edit
