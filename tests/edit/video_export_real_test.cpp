// Video exports with the real ffmpeg, checked with ffprobe (and exiftool for the
// location): byte copies, quarter turns, trims, downscales, videos without sound, and the
// location that goes without location and stays otherwise.
#include "edit/export/video_export.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/exiftool.h"
#include "tests/support/fake_program.h"
#include "tests/support/ffprobe.h"
#include "tests/support/video_clips.h"

namespace kestil::edit {
namespace {

namespace fs = std::filesystem;
using kestil::testing::clip;
using kestil::testing::Clip;
using kestil::testing::ffprobe;
using kestil::testing::ffprobe_streams;
using kestil::testing::read_text;
using kestil::testing::TempDir;

constexpr const char* kTokyo = "+35.6895+139.6917/";

// 64 x 48, 10 fps, 2 s, H.264 and AAC, with a title and a recording position.
const std::string& talk_mp4() {
    static const std::string path = [] {
        const std::string out = testing::clip_dir().file("talk.mp4");
        testing::run_tool(testing::system_ffmpeg(),
                          {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=s=64x48:r=10:d=2", "-f",
                           "lavfi", "-i", "sine=d=2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                           "-c:a", "aac", "-metadata", std::string("location=") + kTokyo, "-metadata", "title=talk",
                           "-shortest", out});
        return out;
    }();
    return path;
}

// The same as QuickTime with the Apple location key as well.
const std::string& trip_mov() {
    static const std::string path = [] {
        const std::string out = testing::clip_dir().file("trip.mov");
        testing::run_tool(testing::system_ffmpeg(),
                          {"-v", "error", "-nostdin", "-y", "-i", talk_mp4(), "-c", "copy", "-movflags",
                           "use_metadata_tags", "-metadata",
                           std::string("com.apple.quicktime.location.ISO6709=") + kTokyo, out});
        return out;
    }();
    return path;
}

struct Exported {
    std::string path;
    nlohmann::json probe;
};

Exported export_one(const TempDir& target, const std::string& source, const Edit& edit, std::uint16_t rotate,
                    std::uint32_t max, ExportMetadataMode mode = ExportMetadataMode::keep) {
    auto done = export_video(testing::real_ffmpeg(), target.path(), source, edit, rotate, 64, 48, max, 85, mode);
    EXPECT_TRUE(done.ok()) << done.error();
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(target.path())) files.push_back(e.path().string());
    EXPECT_EQ(files.size(), 1u);
    if (files.size() != 1) return {};
    return {files[0], ffprobe(files[0])};
}

bool has_location_tag(const nlohmann::json& probe) {
    const nlohmann::json tags = probe.at("format").value("tags", nlohmann::json::object());
    for (const auto& [key, value] : tags.items())
        if (key.find("location") != std::string::npos || key.find("LOCATION") != std::string::npos) return true;
    return false;
}

TEST(VideoExportReal, AnUnchangedVideoIsCopiedByteForByte) {
    TempDir target;
    auto out = export_one(target, talk_mp4(), Edit{}, 0, 0);
    EXPECT_EQ(out.path, target.file("talk.mp4"));
    EXPECT_EQ(read_text(out.path), read_text(talk_mp4()));
    EXPECT_TRUE(has_location_tag(out.probe));
}

TEST(VideoExportReal, TurnsTrimsAndScales) {
    Edit trim;
    trim.trim = TrimRange{0.5, 1.5};
    struct Case {
        const char* name;
        Edit edit;
        std::uint16_t rotate;
        std::uint32_t max;
        int width, height;
        double duration;
    } cases[] = {
        {"quarter turn", {}, 90, 0, 48, 64, 2.0},
        {"half turn", {}, 180, 0, 64, 48, 2.0},
        {"three quarters", {}, 270, 0, 48, 64, 2.0},
        {"trim", trim, 0, 0, 64, 48, 1.0},
        {"downscale", {}, 0, 32, 32, 24, 2.0},
        {"turned and downscaled", {}, 90, 32, 24, 32, 2.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir target;
        auto out = export_one(target, talk_mp4(), c.edit, c.rotate, c.max);
        EXPECT_EQ(out.path, target.file("talk.mp4"));
        const auto video = ffprobe_streams(out.probe, "video");
        const auto audio = ffprobe_streams(out.probe, "audio");
        ASSERT_EQ(video.size(), 1u);
        ASSERT_EQ(audio.size(), 1u);
        EXPECT_EQ(video[0].value("codec_name", ""), "h264");
        EXPECT_EQ(video[0].value("pix_fmt", ""), "yuv420p");
        EXPECT_EQ(video[0].value("width", 0), c.width);
        EXPECT_EQ(video[0].value("height", 0), c.height);
        EXPECT_EQ(audio[0].value("codec_name", ""), "aac");
        EXPECT_NEAR(std::stod(out.probe.at("format").value("duration", "0")), c.duration, 0.15);
        EXPECT_EQ(out.probe.at("format").value("format_name", "").find("mp4") != std::string::npos, true);
    }
}

TEST(VideoExportReal, AVideoWithoutSoundIsExportedWithVideoOnly) {
    TempDir target;
    auto out = export_one(target, clip(Clip::RampMp4), Edit{}, 270, 0);
    EXPECT_EQ(out.path, target.file("ramp.mp4"));
    ASSERT_EQ(ffprobe_streams(out.probe, "video").size(), 1u);
    EXPECT_TRUE(ffprobe_streams(out.probe, "audio").empty());
    EXPECT_EQ(ffprobe_streams(out.probe, "video")[0].value("width", 0), 48);
}

TEST(VideoExportReal, TheLocationStaysOnlyWhenKept) {
    struct Case {
        const char* name;
        const std::string& source;
        std::uint16_t rotate;
        ExportMetadataMode mode;
        const char* file;
        bool located;
    } cases[] = {
        {"re-encoded, kept", talk_mp4(), 90, ExportMetadataMode::keep, "talk.mp4", true},
        {"re-encoded, without location", talk_mp4(), 90, ExportMetadataMode::without_location, "talk.mp4", false},
        {"re-encoded, no metadata", talk_mp4(), 90, ExportMetadataMode::none, "talk.mp4", false},
        {"stream copy, MP4", talk_mp4(), 0, ExportMetadataMode::without_location, "talk.mp4", false},
        {"stream copy, QuickTime", trip_mov(), 0, ExportMetadataMode::without_location, "trip.mov", false},
        {"byte copy, QuickTime", trip_mov(), 0, ExportMetadataMode::keep, "trip.mov", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir target;
        auto out = export_one(target, c.source, Edit{}, c.rotate, 0, c.mode);
        EXPECT_EQ(out.path, target.file(c.file));
        EXPECT_EQ(has_location_tag(out.probe), c.located);
        const auto tags = testing::exiftool_tags(out.path);
        bool gps = false;
        for (const auto& [key, value] : tags.items())
            if (key.find("GPS") != std::string::npos || key.find("Location") != std::string::npos) gps = true;
        EXPECT_EQ(gps, c.located) << tags.dump();
        // Everything else of the container stays, and so does the sound.
        EXPECT_EQ(out.probe.at("format").value("tags", nlohmann::json::object()).value("title", ""), "talk");
        EXPECT_EQ(ffprobe_streams(out.probe, "audio").size(), 1u);
        if (c.rotate == 0 && c.mode != ExportMetadataMode::keep) {
            // A stream copy: the same picture size and codec, nothing re-encoded.
            const auto video = ffprobe_streams(out.probe, "video");
            ASSERT_EQ(video.size(), 1u);
            EXPECT_EQ(video[0].value("width", 0), 64);
            const auto source_video = ffprobe_streams(ffprobe(c.source), "video");
            EXPECT_EQ(video[0].value("nb_frames", ""), source_video[0].value("nb_frames", ""));
            EXPECT_EQ(video[0].value("bit_rate", ""), source_video[0].value("bit_rate", ""));
        }
    }
}

}  // namespace
}  // namespace kestil::edit
