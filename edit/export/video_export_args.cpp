// Choosing a video export's way and writing its ffmpeg arguments.
#include "edit/export/video_export_args.h"

#include <algorithm>
#include <charconv>

#include "media/video/ffmpeg_locate.h"

namespace kestil::edit {

namespace {

constexpr std::uint64_t kMinBitrate = 1'000'000;
constexpr std::uint64_t kMaxBitrate = 100'000'000;

void append(std::vector<std::string>& args, std::initializer_list<std::string> more) {
    args.insert(args.end(), more.begin(), more.end());
}

}  // namespace

// At quality 80 the rate is 0.07 + 10 x 0.0052 = 0.122 bits per pixel: 1920x1080 at 30 frames
// gives about 7.6 million bits per second. A long edge of 960 halves both sides and leaves a
// quarter, about 1.9 million.
std::uint64_t video_export_bitrate(std::uint32_t width, std::uint32_t height, std::optional<std::uint32_t> long_edge,
                                   std::int32_t quality) {
    const double q = static_cast<double>(std::clamp(quality, 70, 95));
    const double bits_per_pixel = 0.07 + (q - 70.0) * 0.0052;
    // Divides by the longer side, so a long edge may only be given with a known size;
    // plan_video_export sets one only when max is below that side.
    const double s = long_edge ? static_cast<double>(*long_edge) / static_cast<double>(std::max(width, height)) : 1.0;
    // A side of 0 counts as 1; for a size never read the product is tiny and the lower limit
    // decides.
    const double raw = (static_cast<double>(std::max(width, 1u)) * s) * (static_cast<double>(std::max(height, 1u)) * s) *
                       30.0 * bits_per_pixel;
    const double limited = std::clamp(raw, static_cast<double>(kMinBitrate), static_cast<double>(kMaxBitrate));
    return static_cast<std::uint64_t>(limited);
}

VideoExportPlan plan_video_export(const Edit& edit, std::uint16_t rotate, std::uint32_t width,
                                  std::uint32_t height, std::uint32_t max, std::int32_t quality) {
    VideoExportPlan plan;
    // Full turns drop out: 450 becomes 90, and 360 becomes 0, which alone asks for no re-encoding.
    plan.rotation = rotate % 360u;
    if (max != 0 && max < std::max(width, height)) plan.long_edge = max;
    plan.trim = edit.trim;
    if (plan.long_edge || plan.rotation != 0 || plan.trim) {
        plan.way = VideoExportWay::reencode;
        plan.bitrate = video_export_bitrate(width, height, plan.long_edge, quality);
    }
    return plan;
}

std::string seconds_text(double seconds) {
    char buf[64];
    // to_chars ignores the locale, so the decimal sign is a point, as ffmpeg expects. A number too
    // long for the buffer falls back to "0.000".
    auto r = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed, 3);
    if (r.ec != std::errc()) return "0.000";
    return std::string(buf, r.ptr);
}

std::string video_filter_chain(std::uint32_t rotation, std::optional<std::uint32_t> long_edge,
                               std::string_view pixel_tail) {
    std::vector<std::string> parts;
    // transpose=1 turns a quarter clockwise, so twice makes 180; transpose=2 turns
    // counterclockwise, which is 270 clockwise. Turning comes first, so iw and ih below are the
    // turned sides.
    if (rotation == 90) parts.push_back("transpose=1");
    else if (rotation == 180) parts.push_back("transpose=1,transpose=1");
    else if (rotation == 270) parts.push_back("transpose=2");
    if (long_edge) {
        const std::string m = std::to_string(*long_edge);
        // Limits the longer side to m and lets -2 derive the other in proportion, rounded to an
        // even number: 1920x1080 with 1280 becomes 1280x720. The quotes keep the commas inside
        // from splitting the filter chain.
        parts.push_back("scale=w='if(gt(iw,ih),min(" + m + ",iw),-2)':h='if(gt(iw,ih),-2,min(" + m + ",ih))'");
    }
    parts.emplace_back(pixel_tail);
    std::string chain;
    for (const auto& p : parts) {
        if (!chain.empty()) chain.push_back(',');
        chain += p;
    }
    return chain;
}

std::vector<std::string> reencode_args(const video::H264Encoder& encoder, const VideoExportPlan& plan,
                                       const std::string& source, const std::string& output) {
    std::vector<std::string> args = {"-v", "error", "-nostdin", "-y"};
    for (auto a : encoder.pre_input) args.emplace_back(a);
    // Before "-i", "-ss" seeks in the input; placed after it, ffmpeg would decode and discard
    // everything up to the start.
    if (plan.trim) append(args, {"-ss", seconds_text((*plan.trim)[0])});
    append(args, {"-i", video::ffmpeg_file_arg(source)});
    // A length, not an end: a trim from 2.5 to 6 gives "-ss 2.500" and "-t 3.500".
    if (plan.trim) append(args, {"-t", seconds_text((*plan.trim)[1] - (*plan.trim)[0])});
    // The question mark makes the sound optional, so a silent video does not fail.
    append(args, {"-map", "0:v:0", "-map", "0:a:0?", "-map_metadata", "0"});
    append(args, {"-vf", video_filter_chain(plan.rotation, plan.long_edge, encoder.pixel_tail)});
    append(args, {"-c:v", std::string(encoder.name)});
    for (auto a : encoder.extra) args.emplace_back(a);
    append(args, {"-b:v", std::to_string(plan.bitrate)});
    append(args, {"-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", "-f", "mp4", video::ffmpeg_file_arg(output)});
    return args;
}

}  // namespace kestil::edit
