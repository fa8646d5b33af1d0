// The stored scrub sprite of a video, built on first need.
#pragma once

#include <cstdint>
#include <vector>

#include "common/result.h"
#include "library/db.h"
#include "media/video/ffmpeg_locate.h"

namespace kestil::video {

// The stored sheet of a video, or one built and stored on the spot. A failure for an
// unchanged file is remembered, so it is not tried again until the file changes.
Result<std::vector<std::uint8_t>> video_sprite(const FfmpegTool& ff, const DataPaths& paths,
                                               std::int64_t media_id);
Result<std::vector<std::uint8_t>> video_sprite(const DataPaths& paths, std::int64_t media_id);

}  // namespace kestil::video
