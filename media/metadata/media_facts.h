// The facts read from one media file: its kind and the metadata the library keeps of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestil::media {

// Value of column `kind` of table `media`.
enum class MediaKind : std::uint8_t { photo = 0, video = 1 };

struct GpsPosition {
    double lat = 0;
    double lon = 0;
    bool operator==(const GpsPosition&) const = default;
};

// Metadata of one file. The default record stands in for a file whose metadata cannot be read.
struct MediaMetadata {
    // Local wall-clock milliseconds counted as if that time were UTC since 1970.
    std::optional<std::int64_t> taken_at;
    // Minutes east of UTC; only when taken_at came from a date that carried an offset.
    std::optional<std::int32_t> tz_offset_min;
    std::optional<GpsPosition> gps;
    std::optional<std::int64_t> duration_ms;
    std::optional<std::string> camera;
    // As displayed: already swapped for orientations 5 to 8; 0 when not found.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t orientation = 1;
    std::optional<std::vector<std::uint8_t>> embedded_jpeg;

    bool operator==(const MediaMetadata&) const = default;
};

}  // namespace kestil::media
