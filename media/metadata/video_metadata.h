// The video container reader (QuickTime/MP4, Matroska/WebM, AVI, MPEG-TS, ASF through
// libavformat over a file window of our own) and the video metadata of a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "media/metadata/byte_source.h"
#include "media/metadata/capture_time.h"
#include "media/metadata/media_facts.h"

namespace kestil::media {

struct TrackInfo {
    std::optional<std::string> model;
    std::optional<DateTimeValue> created;
    std::optional<std::uint64_t> duration_ms;
    std::uint32_t width = 0;   // the first video stream's picture size, as it is shown
    std::uint32_t height = 0;
    std::optional<GpsPosition> location;
    std::uint32_t stream_count = 0;  // picture and sound streams
};

// Reads the header of the container in `window` and nothing outside it. Refuses content that
// is not one of the video containers above; never opens any other file or URL.
Result<TrackInfo> read_track_info(const FileSource& window);

// Under a background read permit: the track information of a video file, or of the video
// appended to a motion-photo JPEG.
Result<MediaMetadata> read_video_metadata(const std::string& path);

}  // namespace kestil::media
