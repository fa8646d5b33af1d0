// What a video export does and the ffmpeg command lines it runs. A video that needs no
// change is copied byte for byte; one that must be trimmed, turned or made smaller is
// re-encoded to MP4 (H.264 from the shared encoder table, AAC). The photo metadata
// setting never reaches a video: what the container holds goes along as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "edit/model/edit.h"
#include "media/video/h264_encoders.h"

namespace kestil::edit {

enum class VideoExportWay { copy, reencode };

struct VideoExportPlan {
    VideoExportWay way = VideoExportWay::copy;
    std::uint32_t rotation = 0;                // rotate modulo 360
    std::optional<std::uint32_t> long_edge;    // the downscale's target long edge
    std::optional<TrimRange> trim;             // start, end in seconds
    std::uint64_t bitrate = 0;                 // bits per second (re-encoding only)
};

// The choice of the way and everything the command lines need. `width` and `height` of 0
// (never read) never ask for a downscale.
VideoExportPlan plan_video_export(const Edit& edit, std::uint16_t rotate, std::uint32_t width,
                                  std::uint32_t height, std::uint32_t max, std::int32_t quality);

// Bits per second: 0.07 to 0.2 bits per pixel and frame at 30 frames per second, from the
// quality limited to 70..95, limited to 1,000,000..100,000,000.
std::uint64_t video_export_bitrate(std::uint32_t width, std::uint32_t height, std::optional<std::uint32_t> long_edge,
                                   std::int32_t quality);

// Seconds with exactly three decimals ("1.500").
std::string seconds_text(double seconds);

// Rotation ("transpose=1", "transpose=1,transpose=1", "transpose=2"), the scale to the long
// edge, then the encoder's pixel tail, joined by ",".
std::string video_filter_chain(std::uint32_t rotation, std::optional<std::uint32_t> long_edge,
                               std::string_view pixel_tail);

// The re-encoding with one encoder, writing `output` as MP4 (named by "-f": the output is a
// file this export created itself, handed to the child open, whose name has no extension;
// so "-y" overwrites nothing else).
std::vector<std::string> reencode_args(const video::H264Encoder& encoder, const VideoExportPlan& plan,
                                       const std::string& source, const std::string& output);

}  // namespace kestil::edit
