// The "prepare_video" command body: the page calls it before it plays a video, so a
// missing playback proxy is made before the video element asks for it.
//
// Command: "prepare_video". Argument key: "id" (JSON integer, the 64-bit media id).
// Reply: the JSON string "native" (served as it is), "proxy" (the proxy exists now)
// or "unsupported"; or an error text ("not found", a database error's text, or the
// proxy maker's failure). The dispatcher derives DataPaths from the data directory
// and runs this on the blocking pool; it takes no lock of the command layer.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

#include "common/result.h"
#include "library/db.h"
#include "media/video/ffmpeg_locate.h"
#include "media/video/playability.h"

namespace kestil::app {

Result<std::string> prepare_video(const DataPaths& paths, std::int64_t id);

// The same with its collaborators named: the ffmpeg to run, the playability cache,
// and where the "[proxy] " line goes (standard output in production).
Result<std::string> prepare_video(const video::FfmpegTool& ff, video::PlayabilityCache& cache,
                                  const DataPaths& paths, std::int64_t id, std::ostream& log);

// A duration as "12.5s", "250ms", "1.5µs" or "40ns": the largest unit that leaves a
// whole part, the fraction's trailing zeros dropped.
std::string format_elapsed(std::chrono::nanoseconds d);

}  // namespace kestil::app
