// The scan's fields from an EXIF block (orientation, capture time, GPS position, camera),
// and the text form of EXIF values shared with the camera information.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "media/metadata/capture_time.h"
#include "media/metadata/exif_block.h"
#include "media/metadata/media_facts.h"

namespace kestil::media {

struct ExifFields {
    std::uint16_t orientation = 1;
    bool has_date_field = false;  // DateTimeOriginal or DateTime is present, valid or not
    CaptureTime capture;          // never carries an offset: this path reads none
    std::optional<GpsPosition> gps;
    std::optional<std::string> camera;
};

ExifFields read_exif_fields(const ExifBlock& block);

// An ASCII value's strings, each in double quotes with bytes outside printable ASCII escaped
// as \xNN, joined by ", "; other types in the number form.
std::string exif_text_value(const TiffEntry& entry);
// The elements in the number form joined by ", ".
std::string exif_number_value(const TiffEntry& entry);
std::string trim_blanks_and_quotes(std::string_view text);

}  // namespace kestil::media
