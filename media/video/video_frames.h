// Single frames of videos and HEIF pictures as PNG bytes, scaled into a square box
// with the aspect ratio kept.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "media/imaging/frame_source.h"
#include "media/video/ffmpeg_locate.h"

namespace kestil::video {

using Bytes = std::vector<std::uint8_t>;

// The argument vector of one frame grab (without the program).
// `stream` is "0:v:0" or "0:g:0"; `prefix` goes in front of the scaler.
std::vector<std::string> frame_grab_args(const std::string& path, const std::string& stream,
                                         const std::string& prefix, std::uint32_t size);

// Errors: "ffmpeg not found", "ffmpeg failed: PATH: STDERR" (ffmpeg ran to its end without a
// frame: the one error that marks the file as having none), or the runner's own.
imaging::FrameResult grab_video_frame(const FfmpegTool& ff, const std::string& path, const std::string& stream,
                                      const std::string& prefix, std::uint32_t size, const CancelFlag* cancel);

// The thumbnail frame: for a video the most representative of its first ten frames;
// for a HEIF picture its tile grid, else its first video stream.
imaging::FrameResult frame_grab_filter(const FfmpegTool& ff, const std::string& path, bool is_heif,
                                       const CancelFlag* cancel);

// The same with the located ffmpeg.
imaging::FrameResult grab_video_frame(const std::string& path, const std::string& stream, const std::string& prefix,
                                      std::uint32_t size, const CancelFlag* cancel);
imaging::FrameResult frame_grab_filter(const std::string& path, bool is_heif, const CancelFlag* cancel);

}  // namespace kestil::video
