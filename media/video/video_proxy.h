// Playback proxies: MP4 files with H.264 video (longer edge at most 1920, even sides)
// and AAC audio for videos the webview cannot play as they are, and the rules that
// keep their folder from growing without bound.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/data_paths.h"
#include "common/result.h"
#include "media/video/ffmpeg_locate.h"

namespace kestil::video {

// The transcode arguments for one encoder (index into h264_encoders()).
std::vector<std::string> proxy_transcode_args(std::size_t encoder, const std::string& source,
                                              const std::string& temp_path);

// The path of an existing or newly made proxy. Holds the transcode lock from the
// existence check to the rename, so a second call for the same file waits and then
// finds the finished proxy. Errors: "source is not a valid video container: PATH",
// "source has no decodable video stream: PATH", "no H.264 encoder worked: PATH", or
// a file system error.
Result<std::string> make_video_proxy(const FfmpegTool& ff, const DataPaths& paths, const std::string& source);
Result<std::string> make_video_proxy(const DataPaths& paths, const std::string& source);

// Removes every proxy; the clearing of the thumbnail cache calls it. Temporary files
// are removed only when no transcode is running (the running one owns its file).
// Returns the number of files removed.
Result<std::size_t> clear_video_proxies(const DataPaths& paths);

// Removes every proxy that belongs to none of `sources` (the current videos' files): proxies of
// deleted videos and of earlier states of changed ones, and temporary files left by an
// interrupted transcode. Waits for a running transcode. Returns the number removed.
Result<std::size_t> remove_stale_video_proxies(const DataPaths& paths, const std::vector<std::string>& sources);
}  // namespace kestil::video
