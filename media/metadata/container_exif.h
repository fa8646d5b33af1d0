// The still-image container reader: EXIF entries of PNG, WebP, HEIF, TIFF-based and camera-raw
// files through libexiv2, reduced to the fields the scan keeps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "media/metadata/capture_time.h"
#include "media/metadata/media_facts.h"

namespace kestil::media {

struct ContainerExif {
    std::optional<std::uint16_t> orientation;
    CaptureTime capture;  // with the offset of OffsetTimeOriginal/OffsetTimeDigitized when present
    std::optional<GpsPosition> gps;
    std::optional<std::string> camera;
};

// Errors when the file cannot be opened or is no container the reader knows.
Result<ContainerExif> read_container_exif(const std::string& path);

}  // namespace kestil::media
