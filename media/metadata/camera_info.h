// Camera information for the detail panel: labelled, formatted EXIF values of one photo.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "media/metadata/exif_block.h"

namespace kestil::media {

struct CameraInfoRow {
    std::string label;
    std::string value;
    bool operator==(const CameraInfoRow&) const = default;
};

// Under an interactive read permit; an empty list when the file cannot be opened or has no
// readable EXIF block. Never fails. `locale` is "ja" or "en".
std::vector<CameraInfoRow> read_camera_info(const std::string& path, std::string_view locale);

// The rows of a parsed block, in display order, without the empty ones.
std::vector<CameraInfoRow> format_camera_rows(const ExifBlock& block, std::string_view locale);

// The value forms, exposed for their tests.
std::string exif_decimal_value(const TiffEntry& entry);
std::string exif_exposure_time(const TiffEntry& entry);

}  // namespace kestil::media
