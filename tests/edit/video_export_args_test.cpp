// The choice of a video export's way and its ffmpeg command lines, as tables.
#include "edit/export/video_export_args.h"

#include <gtest/gtest.h>

namespace kestil::edit {
namespace {

using Args = std::vector<std::string>;

// An edit with nothing but a trim, so a plan made from it is re-encoded for that reason alone
// unless the caller also asks for a turn or a smaller size.
Edit trimmed(double start, double end) {
    Edit e;
    e.trim = TrimRange{start, end};
    return e;
}

// A copy is chosen only when there is no trim, no turn left after taking out full circles, and no
// limit below the longer edge. A max of 0 means no limit, and a size of 0 x 0 is never scaled
// down. The rotation is reduced modulo 360, so 450 becomes 90; 45 stays 45 and still forces a
// re-encoding.
TEST(VideoExportPlan, ChoosesCopyOrReencoding) {
    Edit colourful;  // only the trim counts for videos
    colourful.saturation = 0.5;
    colourful.crop = Crop{0.1, 0.1, 0.9, 0.9};
    struct Case {
        const char* name;
        Edit edit;
        std::uint16_t rotate;
        std::uint32_t width, height, max;
        VideoExportWay way;
        // Empty unless the video is really scaled down, so a limit equal to or above the longer
        // edge leaves no trace in the plan.
        std::optional<std::uint32_t> long_edge;
        std::uint32_t rotation;
    } cases[] = {
        {"nothing to change", {}, 0, 1920, 1080, 0, VideoExportWay::copy, {}, 0},
        {"photo edits are ignored", colourful, 0, 1920, 1080, 0, VideoExportWay::copy, {}, 0},
        {"max at the long edge", {}, 0, 1920, 1080, 1920, VideoExportWay::copy, {}, 0},
        {"max above the long edge", {}, 0, 1920, 1080, 4000, VideoExportWay::copy, {}, 0},
        {"size never read", {}, 0, 0, 0, 640, VideoExportWay::copy, {}, 0},
        {"rotate 360", {}, 360, 1920, 1080, 0, VideoExportWay::copy, {}, 0},
        {"rotate 720", {}, 720, 1920, 1080, 0, VideoExportWay::copy, {}, 0},
        {"portrait long edge", {}, 0, 1080, 1920, 1280, VideoExportWay::reencode, 1280, 0},
        {"downscale", {}, 0, 1920, 1080, 1280, VideoExportWay::reencode, 1280, 0},
        {"rotate 90", {}, 90, 1920, 1080, 0, VideoExportWay::reencode, {}, 90},
        {"rotate 450", {}, 450, 1920, 1080, 0, VideoExportWay::reencode, {}, 90},
        {"rotate 45", {}, 45, 1920, 1080, 0, VideoExportWay::reencode, {}, 45},
        {"trim", trimmed(1, 2), 0, 1920, 1080, 0, VideoExportWay::reencode, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto plan = plan_video_export(c.edit, c.rotate, c.width, c.height, c.max, 85);
        EXPECT_EQ(plan.way, c.way);
        EXPECT_EQ(plan.long_edge, c.long_edge);
        EXPECT_EQ(plan.rotation, c.rotation);
        EXPECT_EQ(plan.trim.has_value(), c.edit.trim.has_value());
        // A copy carries a bitrate of 0, and a re-encoding must have a real one.
        EXPECT_EQ(plan.bitrate != 0, c.way == VideoExportWay::reencode);
    }
}

// The bitrate is width * height * 30 frames * a factor that rises evenly from 0.07 at quality 70
// to 0.2 at 95. Quality 85 gives 0.07 + 15 / 25 * 0.13 = 0.148, so 1920 x 1080 yields 2,073,600 *
// 30 * 0.148 = 9,206,784. With a long edge of 960 the size counted is 960 x 540. The result is
// then held between 1 and 100 million.
TEST(VideoExportPlan, BitrateFollowsPixelsQualityAndLimits) {
    struct Case {
        std::uint32_t width, height;
        std::optional<std::uint32_t> long_edge;
        std::int32_t quality;
        std::uint64_t bitrate;
    } cases[] = {
        {1920, 1080, {}, 85, 9'206'784},      // 0.148 bits per pixel and frame
        {1920, 1080, {}, 95, 12'441'600},     // 0.2
        {1920, 1080, {}, 100, 12'441'600},    // quality limited to 95
        {1920, 1080, {}, 70, 4'354'560},      // 0.07
        {1920, 1080, {}, -5, 4'354'560},      // quality limited to 70
        {1920, 1080, 960, 95, 3'110'400},     // a quarter of the pixels
        {320, 240, {}, 70, 1'000'000},        // lower limit
        {0, 0, {}, 95, 1'000'000},            // unknown size counts as 1 x 1
        {7680, 4320, {}, 95, 100'000'000},    // upper limit
    };
    for (const auto& c : cases) {
        const auto got = video_export_bitrate(c.width, c.height, c.long_edge, c.quality);
        // The products are computed in floating point and cut: allow the last unit.
        EXPECT_NEAR(static_cast<double>(got), static_cast<double>(c.bitrate), 1.0)
            << c.width << "x" << c.height << " q" << c.quality;
    }
}

// The value is rounded, not cut: 12.3456 becomes 12.346. Whole numbers keep their zeros.
TEST(VideoExportArgs, SecondsHaveExactlyThreeDecimals) {
    EXPECT_EQ(seconds_text(1.5), "1.500");
    EXPECT_EQ(seconds_text(0), "0.000");
    EXPECT_EQ(seconds_text(12.3456), "12.346");
    EXPECT_EQ(seconds_text(3600.25), "3600.250");
}

// The turn comes before the scaling, so the scale expression compares the edges of the turned
// frame. The tail comes last, because hwupload hands the frames to the hardware and the filters
// before it work in memory. An angle that is no quarter turn, such as 45, adds no filter.
TEST(VideoExportArgs, FilterChain) {
    // The quotes keep the commas inside the expressions from ending the filter. min() prevents
    // enlarging, and -2 derives the other edge from the aspect ratio as an even number, which
    // yuv420p needs.
    const std::string scale720 = "scale=w='if(gt(iw,ih),min(720,iw),-2)':h='if(gt(iw,ih),-2,min(720,ih))'";
    struct Case {
        std::uint32_t rotation;
        std::optional<std::uint32_t> long_edge;
        const char* tail;
        std::string chain;
    } cases[] = {
        {0, {}, "format=yuv420p", "format=yuv420p"},
        {90, {}, "format=yuv420p", "transpose=1,format=yuv420p"},
        {180, {}, "format=yuv420p", "transpose=1,transpose=1,format=yuv420p"},
        {270, {}, "format=yuv420p", "transpose=2,format=yuv420p"},
        {45, {}, "format=yuv420p", "format=yuv420p"},
        {0, 720, "format=yuv420p", scale720 + ",format=yuv420p"},
        {90, 720, "format=nv12,hwupload", "transpose=1," + scale720 + ",format=nv12,hwupload"},
    };
    for (const auto& c : cases) EXPECT_EQ(video_filter_chain(c.rotation, c.long_edge, c.tail), c.chain);
}

// Looks an encoder up by name, so the goldens don't depend on the order of the list. The reference
// points into the list that h264_encoders() hands out, and an unknown name throws instead of
// testing some other encoder.
const video::H264Encoder& encoder_named(std::string_view name) {
    for (const auto& e : video::h264_encoders())
        if (e.name == name) return e;
    throw std::runtime_error("no encoder " + std::string(name));
}

// The trim from 1.5 to 4 becomes a seek to 1.500 before the input and a length, not an end, of 4 -
// 1.5 = 2.500 after it. The question mark in 0:a:0? lets a video without sound pass.
TEST(VideoExportArgs, ReencodingGoldens) {
    VideoExportPlan plan = plan_video_export(trimmed(1.5, 4), 90, 1920, 1080, 1280, 85);
    const std::string chain =
        "transpose=1,scale=w='if(gt(iw,ih),min(1280,iw),-2)':h='if(gt(iw,ih),-2,min(1280,ih))',format=yuv420p";
    // Taken from the plan because the bitrate test covers the number itself and allows it to be
    // off by one.
    const std::string bitrate = std::to_string(plan.bitrate);
    EXPECT_EQ(reencode_args(encoder_named("h264_nvenc"), plan, "/v/-clip.mov", "/out/-clip.mp4"),
              (Args{"-v", "error", "-nostdin", "-y", "-hwaccel", "cuda", "-ss", "1.500", "-i", "file:/v/-clip.mov",
                    "-t", "2.500", "-map", "0:v:0", "-map", "0:a:0?", "-map_metadata", "0", "-vf", chain, "-c:v",
                    "h264_nvenc", "-b:v", bitrate, "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", "-f", "mp4",
                    "file:/out/-clip.mp4"}));
    // The same plan with the software encoder: the hardware decoding option is gone and a preset
    // appears, while the rest of the line stays equal.
    EXPECT_EQ(reencode_args(encoder_named("libx264"), plan, "/v/clip.mov", "/out/clip.mp4"),
              (Args{"-v", "error", "-nostdin", "-y", "-ss", "1.500", "-i", "file:/v/clip.mov", "-t", "2.500", "-map",
                    "0:v:0", "-map", "0:a:0?", "-map_metadata", "0", "-vf", chain, "-c:v", "libx264", "-preset",
                    "veryfast", "-b:v", bitrate, "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", "-f", "mp4",
                    "file:/out/clip.mp4"}));

    // Without a trim neither -ss nor -t may appear. The size and quality give 640 * 480 * 30 *
    // 0.07 = 645,120, which the lower limit raises to 1,000,000.
    VideoExportPlan plain = plan_video_export({}, 270, 640, 480, 0, 70);
    EXPECT_EQ(reencode_args(encoder_named("h264_qsv"), plain, "/v/a.mp4", "/o/a.mp4"),
              (Args{"-v", "error", "-nostdin", "-y", "-i", "file:/v/a.mp4", "-map", "0:v:0", "-map", "0:a:0?",
                    "-map_metadata", "0", "-vf", "transpose=2,format=nv12", "-c:v", "h264_qsv", "-b:v", "1000000",
                    "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", "-f", "mp4", "file:/o/a.mp4"}));
}

}  // namespace
}  // namespace kestil::edit
