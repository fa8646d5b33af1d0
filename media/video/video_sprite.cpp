// Sprite sheets: the sampling plan and the ffmpeg run.
#include "media/video/video_sprite.h"

#include <algorithm>
#include <cstdio>

#include "media/imaging/decode_image.h"
#include "media/imaging/jpeg_turbo.h"

namespace kestil::video {

// Turns the start of a video into one JPEG sheet of 16 tiles. sprite_plan derives the sampled span
// from the duration, sprite_args writes that span into the filter graph, and video_sprite_frames
// runs ffmpeg, decodes the PNG sheet and encodes it again as JPEG. The span in the arguments and
// the sample_duration_ms returned come from the same plan, so tile times can be computed from the
// result.
SpritePlan sprite_plan(std::optional<std::int64_t> duration_ms) {
    // An unknown, zero or negative duration is treated as 8 seconds.
    const std::int64_t ms = duration_ms && *duration_ms > 0 ? *duration_ms : 8000;
    SpritePlan plan;
    plan.sample_duration_ms = std::clamp<std::int64_t>(ms, 100, 8000);
    // The lower bound keeps the span from becoming zero, by which the graph divides. 50 ms gives
    // "0.100" and 100, 3000 ms gives "3.000" and 3000, 90000 ms gives "8.000" with key frames
    // only.
    const double s = std::max(static_cast<double>(ms) / 1000.0, 0.1);
    const double d = std::min(s, 8.0);
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", d);
    plan.span = text;
    plan.key_frames_only = s >= 60.0;
    return plan;
}

std::vector<std::string> sprite_args(const std::string& path, const SpritePlan& plan) {
    const std::string& d = plan.span;
    // fps=16/d yields about 16 frames over the span; tpad repeats the last frame and trim cuts the
    // excess, so a short stream still fills the 16 tiles. A 1920x1080 video gives 256x144 tiles
    // and a 1024x576 sheet.
    const std::string graph = "fps=16/" + d + ",tpad=stop_mode=clone:stop_duration=" + d + ",trim=duration=" + d +
                              ",scale=256:256:force_original_aspect_ratio=decrease,tile=4x4";
    std::vector<std::string> args = {"-v", "error", "-nostdin", "-threads", "2"};
    // As a decoder option it must stand before -i. Decoding only key frames saves work, at the
    // price of neighbouring tiles that may show the same frame.
    if (plan.key_frames_only) {
        args.push_back("-skip_frame");
        args.push_back("nokey");
    }
    const std::vector<std::string> rest = {"-i", ffmpeg_file_arg(path), "-t", d, "-vf", graph, "-frames:v", "1",
                                           "-f", "image2pipe", "-c:v", "png", "-"};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

Result<SpriteImage> video_sprite_frames(const FfmpegTool& ff, const std::string& path,
                                        std::optional<std::int64_t> duration_ms, const CancelFlag* cancel) {
    if (!ff.program) return err(kFfmpegNotFound);
    const SpritePlan plan = sprite_plan(duration_ms);
    auto run = ff.run(sprite_args(path, plan), std::chrono::seconds(300), cancel);
    if (!run) return err(std::move(run).error());
    if (run->exit_code != 0 || run->stdout_bytes.empty())
        return err("ffmpeg sprite failed: " + path + ": " + ffmpeg_stderr_text(run->stderr_bytes));
    auto sheet = imaging::decode_by_content(run->stdout_bytes);
    if (!sheet) return err(sheet.error().text());
    auto jpeg = imaging::encode_jpeg(*sheet, kSpriteQuality);
    if (!jpeg) return err(jpeg.error().text());
    return SpriteImage{std::move(*jpeg), plan.sample_duration_ms};
}

Result<SpriteImage> video_sprite_frames(const std::string& path, std::optional<std::int64_t> duration_ms,
                                        const CancelFlag* cancel) {
    return video_sprite_frames(process_ffmpeg(), path, duration_ms, cancel);
}

}  // namespace kestil::video
