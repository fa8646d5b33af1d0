// The scrub sprite of a video: one JPEG sheet of 4 x 4 tiles, frame k in row k / 4
// and column k % 4, spread evenly over the first seconds (at most 8) of the video.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "media/video/ffmpeg_locate.h"

namespace kestil::video {

inline constexpr int kSpriteQuality = 80;

struct SpriteImage {
    std::vector<std::uint8_t> jpeg;       // quality 80, 4:2:0
    std::int64_t sample_duration_ms = 0;  // the time the 16 tiles span, 100..8000
};

// How a duration turns into the sampled span.
struct SpritePlan {
    std::string span;                     // D seconds with three decimals, "8.000"
    std::int64_t sample_duration_ms = 0;
    bool key_frames_only = false;         // videos of a minute or more
};
SpritePlan sprite_plan(std::optional<std::int64_t> duration_ms);

// The argument vector of the sprite run (without the program).
std::vector<std::string> sprite_args(const std::string& path, const SpritePlan& plan);

// Errors: "ffmpeg not found", "ffmpeg sprite failed: PATH: STDERR", the runner's own,
// or the decoder's or encoder's error for the sheet.
Result<SpriteImage> video_sprite_frames(const FfmpegTool& ff, const std::string& path,
                                        std::optional<std::int64_t> duration_ms, const CancelFlag* cancel);
Result<SpriteImage> video_sprite_frames(const std::string& path, std::optional<std::int64_t> duration_ms,
                                        const CancelFlag* cancel);

}  // namespace kestil::video
