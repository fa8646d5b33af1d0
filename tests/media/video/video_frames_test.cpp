// Frame grabs and scrub sprites on real clips made by ffmpeg: which frame is taken,
// the box scaling (rotation applied), tile order on a brightness ramp, the sampling
// plan, and the failure texts of a broken file.
#include "media/video/video_frames.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "media/video/video_sprite.h"
#include "tests/support/decoded_image.h"
#include "tests/support/fake_program.h"
#include "tests/support/video_clips.h"

namespace kestil::video {
namespace {

using kestil::testing::decode_image;
using kestil::testing::clip;
using kestil::testing::real_ffmpeg;
using kestil::testing::Clip;

// Runs the frame grabber and the sprite maker on real clips, and on small scripts in place of
// ffmpeg where a certain failure must be forced. Pictures are decoded and judged by size and mean
// brightness, not by their bytes; the ramp clip brightens with time, so brightness tells which
// moment a frame came from. A failed grab carries a text and the file_has_none flag, while a
// failed sprite carries a text alone. The argument lists and the sampling plan are checked without
// starting ffmpeg.
bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

TEST(VideoFrames, ThumbnailFrameComesFromTheFirstTenFramesScaledIntoTheBox) {
    auto png = frame_grab_filter(real_ffmpeg(), clip(Clip::RampMp4), false, nullptr);
    ASSERT_TRUE(png.ok()) << png.error().text;
    const auto img = decode_image(*png);
    ASSERT_EQ(img.width, 256);  // 64x48 scaled up to fit 256x256
    ASSERT_EQ(img.height, 192);
    // Frames 0..9 at 16 fps have luma 16..72 (RGB 0..65); the clip ends near 200.
    EXPECT_LE(img.mean_brightness(0, 0, img.width, img.height), 70.0);
}

TEST(VideoFrames, FrameGrabFollowsRotationAndWorksAcrossContainers) {
    struct Case {
        std::string path;
        int width, height;
    } cases[] = {
        {clip(Clip::RotatedMp4), 192, 256},
        {clip(Clip::HevcMov), 256, 192},
        {clip(Clip::Vp9Webm), 256, 145},
        {clip(Clip::MjpegAvi), 256, 192},
    };
    // The longer side becomes 256 whichever way the picture stands. The 161x91 WebM shows the
    // rounding: 256 * 91 / 161 is about 144.7, which comes out as 145.
    for (const auto& c : cases) {
        auto png = grab_video_frame(real_ffmpeg(), c.path, "0:v:0", "", 256, nullptr);
        ASSERT_TRUE(png.ok()) << c.path << ": " << png.error().text;
        const auto img = decode_image(*png);
        EXPECT_EQ(img.width, c.width) << c.path;
        EXPECT_EQ(img.height, c.height) << c.path;
    }
}

TEST(VideoFrames, BrokenFileFailsWithThePathAndFfmpegsMessage) {
    const auto& path = clip(Clip::BrokenMp4);
    auto png = grab_video_frame(real_ffmpeg(), path, "0:v:0", "", 256, nullptr);
    ASSERT_FALSE(png.ok());
    EXPECT_TRUE(starts_with(png.error().text, "ffmpeg failed: " + path + ": ")) << png.error().text;
    // A text longer than the prefix shows that ffmpeg's own message was appended. Its wording is
    // left open because it belongs to ffmpeg.
    EXPECT_GT(png.error().text.size(), ("ffmpeg failed: " + path + ": ").size());
    // ffmpeg ran to its end and found nothing to decode, so the failure is a verdict on the file
    // itself.
    EXPECT_TRUE(png.error().file_has_none);
    auto sprite = video_sprite_frames(real_ffmpeg(), path, 1000, nullptr);
    ASSERT_FALSE(sprite.ok());
    EXPECT_TRUE(starts_with(sprite.error(), "ffmpeg sprite failed: " + path + ": ")) << sprite.error();
}

// A HEIF picture may be stored as a grid of tiles, which is asked for first as stream group 0:g:0.
// Only when that run fails is the first video stream tried, so the error of the first attempt must
// not reach the caller.
TEST(VideoFrames, HeifFallsBackToTheFirstVideoStreamWhenTheGridFails) {
    kestil::testing::TempDir dir;
    // Fails the stream-group attempt, answers the video-stream one.
    const auto fake = kestil::testing::write_script(
        dir.file("ff"), "case \"$*\" in *0:g:0*) echo 'no such stream' >&2; exit 1;; esac\nprintf PNG\n");
    FfmpegTool ff{fake, &media_process_registry()};
    // The true selects the HEIF route. x.heic is never created, as the script looks only at its
    // arguments.
    auto png = frame_grab_filter(ff, dir.file("x.heic"), true, nullptr);
    ASSERT_TRUE(png.ok()) << png.error().text;
    // The grabber returns stdout as it stands, without checking that it is a picture; these three
    // bytes pass.
    EXPECT_EQ(std::string(png->begin(), png->end()), "PNG");
}

TEST(VideoFrames, ExitZeroWithoutOutputIsAFailure) {
    kestil::testing::TempDir dir;
    // A zero exit status is not enough: with nothing on stdout there is no frame, and the message
    // is taken from stderr as for a failed run.
    const auto fake = kestil::testing::write_script(dir.file("ff"), "echo 'nothing decoded' >&2\nexit 0\n");
    FfmpegTool ff{fake, &media_process_registry()};
    auto png = grab_video_frame(ff, "/v.mp4", "0:v:0", "", 256, nullptr);
    ASSERT_FALSE(png.ok());
    // The newline written by echo is missing here, so the message is trimmed before it goes into
    // the text.
    EXPECT_EQ(png.error().text, "ffmpeg failed: /v.mp4: nothing decoded");
    auto sprite = video_sprite_frames(ff, "/v.mp4", std::nullopt, nullptr);
    ASSERT_FALSE(sprite.ok());
    EXPECT_EQ(sprite.error(), "ffmpeg sprite failed: /v.mp4: nothing decoded");
    // A default FfmpegTool has no program path, so the grab fails before any run and the text
    // names no file.
    EXPECT_EQ(grab_video_frame(FfmpegTool{}, "/v.mp4", "0:v:0", "", 256, nullptr).error().text, "ffmpeg not found");
}

// Only a run that ended by itself without a frame says the file has none; a grab that found no
// ffmpeg, could not start it, or was stopped says nothing of the file, which is then tried again.
TEST(VideoFrames, OnlyAnEndedRunSaysTheFileHasNoFrame) {
    kestil::testing::TempDir dir;
    const auto fails = kestil::testing::write_script(dir.file("fails"), "echo 'Invalid data' >&2\nexit 1\n");
    const auto empty = kestil::testing::write_script(dir.file("empty"), "exit 0\n");
    // A directory exists but cannot be executed, which gives a failure to start that differs from
    // a missing program.
    std::filesystem::create_directory(dir.file("not-a-program"));
    MediaProcessRegistry closing;
    closing.request_shutdown();
    // Already set when the grab begins. The "stopped" and "shutting down" rows use the same
    // failing script as the first row, so only the flag or the closed registry can turn
    // file_has_none to false.
    CancelFlag cancel{1};
    const struct {
        const char* name;
        FfmpegTool ff;
        const CancelFlag* cancel;
        bool file_has_none;
    } cases[] = {
        {"ran and failed", FfmpegTool{fails, &media_process_registry()}, nullptr, true},
        {"ran without output", FfmpegTool{empty, &media_process_registry()}, nullptr, true},
        {"no ffmpeg", FfmpegTool{std::nullopt, &media_process_registry()}, nullptr, false},
        {"could not start", FfmpegTool{dir.file("not-a-program"), &media_process_registry()}, nullptr, false},
        {"gone since it was found", FfmpegTool{dir.file("missing"), &media_process_registry()}, nullptr, false},
        {"stopped", FfmpegTool{fails, &media_process_registry()}, &cancel, false},
        {"shutting down", FfmpegTool{fails, &closing}, nullptr, false},
    };
    for (const auto& c : cases) {
        auto png = grab_video_frame(c.ff, "/v.mp4", "0:v:0", "", 256, c.cancel);
        ASSERT_FALSE(png.ok()) << c.name;
        EXPECT_EQ(png.error().file_has_none, c.file_has_none) << c.name << ": " << png.error().text;
        EXPECT_FALSE(png.error().text.empty()) << c.name;
    }
}

TEST(VideoSprite, SheetThatDoesNotDecodeIsTheDecodersError) {
    kestil::testing::TempDir dir;
    // Exit status 0 with some output passes for a finished run, so the fault shows only when the
    // sheet is decoded on its way to JPEG. The decoder's text then comes through without the
    // "ffmpeg sprite failed" prefix.
    const auto fake = kestil::testing::write_script(dir.file("ff"), "printf 'not a picture'\n");
    FfmpegTool ff{fake, &media_process_registry()};
    auto sprite = video_sprite_frames(ff, "/v.mp4", 2000, nullptr);
    ASSERT_FALSE(sprite.ok());
    EXPECT_EQ(sprite.error(), "unsupported image format");
}

TEST(VideoFrames, FrameGrabCommandLine) {
    // The "file:" prefix makes ffmpeg treat the rest as a plain path, even if it contains a colon.
    // The extra filter is put straight in front of scale, so it must bring its own trailing comma;
    // an empty one leaves scale alone. -nostdin stops ffmpeg from reading the caller's input, and
    // the final "-" sends the PNG to stdout.
    EXPECT_EQ(frame_grab_args("/a/-b.mp4", "0:v:0", "thumbnail=10,", 256),
              (std::vector<std::string>{"-v", "error", "-nostdin", "-threads", "2", "-i", "file:/a/-b.mp4",
                                        "-filter_complex",
                                        "[0:v:0]thumbnail=10,scale=256:256:force_original_aspect_ratio=decrease[o]",
                                        "-map", "[o]", "-frames:v", "1", "-f", "image2pipe", "-c:v", "png", "-"}));
}

// An unknown, zero or negative duration is planned as 8 s. Known ones are held between 0.1 s and 8
// s: 50 ms becomes 100, 3500 stays, 8001 becomes 8000. Key-frame decoding is decided by the full
// duration and not by the capped span, so 59999 and 60000 share a span but only the second sets
// it.
TEST(SpritePlan, DurationDecidesSpanSampleTimeAndKeyFrameDecoding) {
    struct Case {
        std::optional<std::int64_t> ms;
        const char* span;
        std::int64_t sample;
        bool nokey;
    } cases[] = {
        {std::nullopt, "8.000", 8000, false}, {0, "8.000", 8000, false},       {-5, "8.000", 8000, false},
        {50, "0.100", 100, false},            {3500, "3.500", 3500, false},    {59999, "8.000", 8000, false},
        {60000, "8.000", 8000, true},         {100, "0.100", 100, false},      {8001, "8.000", 8000, false},
    };
    for (const auto& c : cases) {
        const auto p = sprite_plan(c.ms);
        EXPECT_EQ(p.span, c.span) << c.ms.value_or(-1);
        EXPECT_EQ(p.sample_duration_ms, c.sample) << c.ms.value_or(-1);
        EXPECT_EQ(p.key_frames_only, c.nokey) << c.ms.value_or(-1);
    }
    const auto args = sprite_args("/v.mp4", sprite_plan(60000));
    const auto skip = std::find(args.begin(), args.end(), "-skip_frame");
    ASSERT_NE(skip, args.end());
    EXPECT_EQ(*(skip + 1), "nokey");
    // -skip_frame is a decoder option, and ffmpeg applies options to the file that follows them,
    // so it has to stand before -i.
    EXPECT_LT(skip, std::find(args.begin(), args.end(), "-i"));
    // 16 frames over 8 s is a rate of 2 per second. tpad holds the last frame for another 8 s so
    // that a short video still supplies enough frames, trim cuts the result back to 8 s, and tile
    // lays the 16 frames out as 4x4.
    EXPECT_NE(std::find(args.begin(), args.end(),
                        "fps=16/8.000,tpad=stop_mode=clone:stop_duration=8.000,trim=duration=8.000,"
                        "scale=256:256:force_original_aspect_ratio=decrease,tile=4x4"),
              args.end());
    const std::vector<std::string> tail = {"-frames:v", "1", "-f", "image2pipe", "-c:v", "png", "-"};
    // Compared from the back, so only the last seven arguments matter and those in front may
    // change freely.
    EXPECT_TRUE(std::equal(tail.rbegin(), tail.rend(), args.rbegin())) << "the sheet comes out as one PNG";
}

// Mean brightness of each of the 16 tiles, in frame order.
std::vector<double> tile_brightness(const kestil::testing::DecodedImage& sheet) {
    std::vector<double> out;
    // Tile k sits in column k % 4 and row k / 4: with 256x192 tiles, tile 6 is in column 2, row 1,
    // and is measured from x = 516, y = 196. The 4-pixel margin on each side keeps out
    // neighbouring tiles, whose colours JPEG can smear across the edge.
    const int tw = sheet.width / 4, th = sheet.height / 4;
    for (int k = 0; k < 16; ++k)
        out.push_back(sheet.mean_brightness((k % 4) * tw + 4, (k / 4) * th + 4, tw - 8, th - 8));
    return out;
}

TEST(VideoSprite, TilesRunInTimeOrderRowByRow) {
    auto sprite = video_sprite_frames(real_ffmpeg(), clip(Clip::RampMp4), 2000, nullptr);
    ASSERT_TRUE(sprite.ok()) << sprite.error();
    EXPECT_EQ(sprite->sample_duration_ms, 2000);
    const auto sheet = decode_image(sprite->jpeg);
    ASSERT_EQ(sheet.width, 4 * 256);
    ASSERT_EQ(sheet.height, 4 * 192);
    // Each tile must beat the one before it by 5, less than half the expected step. That tolerates
    // compression noise but fails if tiles run down the columns instead of along the rows.
    const auto b = tile_brightness(sheet);
    // 16 samples over 2 s of a ramp rising 100 per second: about 12.5 apart.
    for (int k = 1; k < 16; ++k) EXPECT_GT(b[k], b[k - 1] + 5.0) << "tile " << k;
}

TEST(VideoSprite, ShortVideoStillFillsTheSheetByRepeatingItsLastFrame) {
    // A 2 s clip said to last 8 s: the later tiles repeat the last frame.
    auto sprite = video_sprite_frames(real_ffmpeg(), clip(Clip::RampMp4), 8000, nullptr);
    ASSERT_TRUE(sprite.ok()) << sprite.error();
    EXPECT_EQ(sprite->sample_duration_ms, 8000);
    const auto sheet = decode_image(sprite->jpeg);
    ASSERT_EQ(sheet.width, 1024);
    ASSERT_EQ(sheet.height, 768);
    const auto b = tile_brightness(sheet);
    // Over an 8 s span the tiles are 0.5 s apart, so tiles 0 to 3 still fall within the 2 s clip
    // and must grow brighter.
    EXPECT_GT(b[3], b[0] + 20.0);
    // Tiles 8 and 15 stand for 4 s and 7.5 s, both past the end of the clip, so they show the same
    // repeated frame and may differ only by compression.
    EXPECT_NEAR(b[15], b[8], 4.0);
    EXPECT_GT(b[15], 150.0);  // the last tile is a real frame, not black padding
}

}  // namespace
}  // namespace kestil::video
