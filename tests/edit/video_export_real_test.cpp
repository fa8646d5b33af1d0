// Video exports with the real ffmpeg, checked with ffprobe (and exiftool for the
// location): byte copies, quarter turns, trims, downscales, videos without sound, a trim past
// the end, and the photo metadata setting that never reaches a video.
#include "edit/export/video_export.h"

#include "edit/export/export_batch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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

// Latitude and longitude in the ISO 6709 form that the location tags of MP4 and QuickTime use.
constexpr const char* kTokyo = "+35.6895+139.6917/";

// 64 x 48, 10 fps, 2 s, H.264 and AAC, with a title and a recording position.
const std::string& talk_mp4() {
    // A static local, so the clip is encoded on first use and then shared by the tests. They must
    // only read it, since the byte comparisons take this file as the expected content.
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
        // The streams are copied, not encoded again. The use_metadata_tags flag is what lets the
        // muxer write a key outside its built-in set, such as the Apple one.
        testing::run_tool(testing::system_ffmpeg(),
                          {"-v", "error", "-nostdin", "-y", "-i", talk_mp4(), "-c", "copy", "-movflags",
                           "use_metadata_tags", "-metadata",
                           std::string("com.apple.quicktime.location.ISO6709=") + kTokyo, out});
        return out;
    }();
    return path;
}

// The single file an export left and what ffprobe says of it. Both are empty when the folder did
// not hold exactly one file.
struct Exported {
    std::string path;
    nlohmann::json probe;
};

// Opens the folder and makes the staging for one export; both end with this function, so the
// caller looks at the folder after the staging is gone. The source size is always given as 64 x
// 48, which is what max is compared with, so a source of another size would get the wrong plan.
Status export_into(const TempDir& target, const std::string& source, const Edit& edit, std::uint16_t rotate,
                   std::uint32_t max) {
    auto folder = ExportFolder::open(target.path());
    if (!folder) return err(folder.error());
    auto staging = ExportStaging::create(*folder);
    if (!staging) return err(staging.error());
    return export_video(testing::real_ffmpeg(), *staging, source, edit, rotate, 64, 48, max, 85);
}

// The target must be new for each call, as the only way to find the result is to expect a single
// entry. When the export fails, the checks here record it and an empty result comes back; reading
// fields from its null probe then throws, which also ends the test.
Exported export_one(const TempDir& target, const std::string& source, const Edit& edit, std::uint16_t rotate,
                    std::uint32_t max) {
    auto done = export_into(target, source, edit, rotate, max);
    EXPECT_TRUE(done.ok()) << done.error();
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(target.path())) files.push_back(e.path().string());
    EXPECT_EQ(files.size(), 1u);
    if (files.size() != 1) return {};
    return {files[0], ffprobe(files[0])};
}

// Searches for a part of the key, since containers name the tag differently: plain location, a
// longer Apple key, or capitals. A probe without tags counts as having no location.
bool has_location_tag(const nlohmann::json& probe) {
    // Kept in a named variable because items() refers to the object it is called on, which has to
    // live as long as the loop.
    const nlohmann::json tags = probe.at("format").value("tags", nlohmann::json::object());
    for (const auto& [key, value] : tags.items())
        if (key.find("location") != std::string::npos || key.find("LOCATION") != std::string::npos) return true;
    return false;
}

// No turn, no trim and no limit leads to the copy, so both the name and each byte must match the
// source, and the location tag comes along with them.
TEST(VideoExportReal, AnUnchangedVideoIsCopiedByteForByte) {
    TempDir target;
    auto out = export_one(target, talk_mp4(), Edit{}, 0, 0);
    EXPECT_EQ(out.path, target.file("talk.mp4"));
    EXPECT_EQ(read_text(out.path), read_text(talk_mp4()));
    EXPECT_TRUE(has_location_tag(out.probe));
}

// The sizes follow from turning first and scaling second: 64 x 48 turned by 90 is 48 x 64, and a
// limit of 32 on the longer edge makes that 24 x 32. A half turn keeps the size, and the trim from
// 0.5 to 1.5 leaves one second.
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
        // A new folder for each case: the cases all produce talk.mp4, and a second export into the
        // same folder would leave two files.
        TempDir target;
        auto out = export_one(target, talk_mp4(), c.edit, c.rotate, c.max);
        EXPECT_EQ(out.path, target.file("talk.mp4"));
        const auto video = ffprobe_streams(out.probe, "video");
        const auto audio = ffprobe_streams(out.probe, "audio");
        // Fatal, because the checks below index the first stream of each list.
        ASSERT_EQ(video.size(), 1u);
        ASSERT_EQ(audio.size(), 1u);
        EXPECT_EQ(video[0].value("codec_name", ""), "h264");
        EXPECT_EQ(video[0].value("pix_fmt", ""), "yuv420p");
        EXPECT_EQ(video[0].value("width", 0), c.width);
        EXPECT_EQ(video[0].value("height", 0), c.height);
        EXPECT_EQ(audio[0].value("codec_name", ""), "aac");
        // ffprobe reports the duration as text. The tolerance covers one frame of 0.1 s at 10 fps
        // and the padding of the audio frames.
        EXPECT_NEAR(std::stod(out.probe.at("format").value("duration", "0")), c.duration, 0.15);
        // The format name is a list of related containers separated by commas, so mp4 is searched
        // for inside it.
        EXPECT_EQ(out.probe.at("format").value("format_name", "").find("mp4") != std::string::npos, true);
    }
}

// The audio is mapped as optional, so a missing track must not fail the run. The width of 48 shows
// that the turn was really applied and the file not just copied.
TEST(VideoExportReal, AVideoWithoutSoundIsExportedWithVideoOnly) {
    TempDir target;
    auto out = export_one(target, clip(Clip::RampMp4), Edit{}, 270, 0);
    EXPECT_EQ(out.path, target.file("ramp.mp4"));
    ASSERT_EQ(ffprobe_streams(out.probe, "video").size(), 1u);
    EXPECT_TRUE(ffprobe_streams(out.probe, "audio").empty());
    EXPECT_EQ(ffprobe_streams(out.probe, "video")[0].value("width", 0), 48);
}

// The clip lasts 2 seconds, so a seek to 100 finds no frames. That has to be reported as an error
// naming the source, with neither a result nor a staging entry left in the folder.
TEST(VideoExportReal, ATrimPastTheEndFailsAndLeavesNothing) {
    TempDir target;
    Edit late;
    late.trim = TrimRange{100, 101};
    auto done = export_into(target, talk_mp4(), late, 0, 0);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), no_stream_text(talk_mp4()));
    EXPECT_TRUE(fs::is_empty(target.path()));
}

// A Matroska clip with a subtitle track, which a rewrite of the container would lose.
const std::string& subtitled_mkv() {
    static const std::string path = [] {
        const std::string srt = testing::clip_dir().file("words.srt");
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before ffmpeg opens the file.
        std::ofstream(srt) << "1\n00:00:00,000 --> 00:00:01,500\nhello\n";
        const std::string out = testing::clip_dir().file("subtitled.mkv");
        // Both inputs are mapped in full: video and sound from the first are copied, and the
        // subtitles from the second become a track of their own.
        testing::run_tool(testing::system_ffmpeg(), {"-v", "error", "-nostdin", "-y", "-i", talk_mp4(), "-i", srt,
                                                     "-map", "0", "-map", "1", "-c", "copy", "-c:s", "srt", out});
        return out;
    }();
    return path;
}

// The photo metadata setting, whatever it is, leaves videos as they are: an unchanged clip is
// copied byte for byte (no ffmpeg needed), a re-encoded one keeps its location.
TEST(VideoExportReal, ThePhotoMetadataSettingNeverReachesAVideo) {
    struct Case {
        const char* name;
        // A reference is enough here, as the clip functions return strings that live until the
        // program ends.
        const std::string& source;
        std::uint16_t rotate;
        const char* file;
    } cases[] = {
        {"copied MP4", talk_mp4(), 0, "talk.mp4"},
        {"copied QuickTime", trip_mov(), 0, "trip.mov"},
        {"copied Matroska with subtitles", subtitled_mkv(), 0, "subtitled.mkv"},
        {"re-encoded", talk_mp4(), 90, "talk.mp4"},
    };
    // Each source runs under all three modes, and the expected result is the same for each of
    // them, including the mode that drops the location and the one that drops everything.
    for (const auto& c : cases) {
        for (const auto mode : {ExportMetadataMode::keep, ExportMetadataMode::without_location, ExportMetadataMode::none}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::string(export_metadata_mode_word(mode)));
            TempDir target;
            ExportSources sources;
            store::media::RenderSource row;
            row.path = c.source;
            row.rotate = c.rotate;
            row.kind = 1;
            row.width = 64;
            row.height = 48;
            sources.rows.push_back(row);
            sources.total = 1;
            // No size limit and quality 85, so the rotation alone decides between copying and
            // re-encoding.
            ExportSettings settings{target.path(), 0, 85, mode};
            // A copy runs without ffmpeg; only the re-encoding gets one.
            const video::FfmpegTool ff = c.rotate == 0 ? video::FfmpegTool{} : testing::real_ffmpeg();
            auto outcome = run_export_batch(settings, std::move(sources), nullptr, ff);
            ASSERT_TRUE(outcome.ok()) << outcome.error();
            // A batch can end well as a whole and still list files that failed, so both are
            // checked.
            EXPECT_EQ(outcome->failures, std::vector<std::string>{});
            const std::string out = target.file(c.file);
            ASSERT_TRUE(fs::exists(out));
            // Only a copy can be compared byte by byte; the re-encoded clip is judged by its tags
            // and streams below.
            if (c.rotate == 0) {
                EXPECT_EQ(read_text(out), read_text(c.source));
            }
            const auto probe = ffprobe(out);
            EXPECT_TRUE(has_location_tag(probe));
            // The title was set once in the MP4 clip and passed on to the clips made from it, so
            // one expected value serves the whole table.
            EXPECT_EQ(probe.at("format").value("tags", nlohmann::json::object()).value("title", ""), "talk");
            EXPECT_EQ(ffprobe_streams(probe, "audio").size(), 1u);
            // The subtitle track is what shows that the Matroska file was copied whole: the
            // re-encoding maps only one video and one audio stream.
            if (c.source == subtitled_mkv()) {
                EXPECT_EQ(ffprobe_streams(probe, "subtitle").size(), 1u);
            }
        }
    }
}

}  // namespace
}  // namespace kestil::edit
