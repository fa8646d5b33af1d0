// The ffmpeg frame grabber behind the image code's frame source: what it reports, the frame it hands
// over, the cancel flag it passes on, and a video thumbnail built end to end through it.
#include "media/video/install_frame_source.h"

#include <gtest/gtest.h>

#include "media/imaging/extensions.h"
#include "media/imaging/frame_source.h"
#include "media/imaging/thumbnail_build.h"
#include "tests/support/decoded_image.h"
#include "tests/support/video_clips.h"

namespace kestil::video {
namespace {

using kestil::testing::clip;
using kestil::testing::real_ffmpeg;
using kestil::testing::Clip;

// Exercises the process-wide frame source that the imaging code reads. Tests install a source,
// fetch it back through imaging::frame_source() and call it directly, or let build_thumbnail reach
// it unaided. Because that source is global state, the fixture sets it back to null after each
// test, so one test's source cannot leak into the next.
class InstalledFrameSource : public ::testing::Test {
protected:
    void TearDown() override { imaging::set_frame_source(nullptr); }
};

TEST_F(InstalledFrameSource, WithoutFfmpegNothingIsLocatedAndGrabsSaySo) {
    install_frame_source(FfmpegTool{std::nullopt, &media_process_registry()});
    const auto source = imaging::frame_source();
    EXPECT_FALSE(source->located());
    // The next test gets true for the same name, so whether a video name can have a thumbnail
    // depends on the source installed at that moment.
    EXPECT_FALSE(imaging::is_thumbnailable_image("clip.mp4"));
    auto frame = source->grab_video_frame(clip(Clip::RampMp4), "0:v:0", "", 64, nullptr);
    ASSERT_FALSE(frame.ok());
    EXPECT_EQ(frame.error().text, "ffmpeg not found");
}

TEST_F(InstalledFrameSource, GrabsTheFrameAsAskedAndHonoursTheCancelFlag) {
    install_frame_source(real_ffmpeg());
    const auto source = imaging::frame_source();
    EXPECT_TRUE(source->located());
    EXPECT_TRUE(imaging::is_thumbnailable_image("clip.mp4"));

    auto frame = source->grab_video_frame(clip(Clip::RotatedMp4), "0:v:0", "", 64, nullptr);
    ASSERT_TRUE(frame.ok()) << frame.error().text;
    // The upright picture is 3:4, so its height meets the limit of 64 first and the width follows
    // as 64 * 3 / 4 = 48.
    const auto img = kestil::testing::decode_image(*frame);
    EXPECT_EQ(img.width, 48);  // turned upright, fitted into the 64 box
    EXPECT_EQ(img.height, 64);

    // Set before the call, so the outcome does not depend on how fast ffmpeg runs.
    CancelFlag cancel{true};
    auto cancelled_grab = source->grab_video_frame(clip(Clip::RampMp4), "0:v:0", "", 64, &cancel);
    ASSERT_FALSE(cancelled_grab.ok());
    EXPECT_EQ(cancelled_grab.error().text, kCancelledText);
    EXPECT_FALSE(cancelled_grab.error().file_has_none);
}

TEST_F(InstalledFrameSource, VideoThumbnailIsBuiltThroughIt) {
    install_frame_source(real_ffmpeg());
    const auto out = imaging::build_thumbnail(clip(Clip::RampMp4), media::ReadClass::background, nullptr);
    ASSERT_EQ(out.kind, imaging::ThumbnailOutcome::Kind::Built);
    // The 64x48 clip is enlarged four times to meet the 256 limit.
    EXPECT_EQ(out.image.width, 256u);
    EXPECT_EQ(out.image.height, 192u);
}

TEST_F(InstalledFrameSource, TheProcessSourceFollowsTheLocatedFfmpeg) {
    install_frame_source();
    // Compared with a fresh search, not with true, so the test also holds on a machine without
    // ffmpeg.
    EXPECT_EQ(imaging::frame_source()->located(), locate_ffmpeg().has_value());
}

}  // namespace
}  // namespace kestil::video
