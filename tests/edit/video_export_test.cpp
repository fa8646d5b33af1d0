// Video export against a fake ffmpeg: argument goldens, the encoder rotation shared with
// the playback proxies, one re-encoding at a time, what is left in the target folder
// after every kind of failure (a result without any stream among them), and the byte copy
// that needs no ffmpeg at all.
#include "edit/export/video_export.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "edit/export/video_export_args.h"
#include "media/video/h264_encoders.h"
#include "tests/support/fake_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/video_clips.h"

namespace kestil::edit {
namespace {

namespace fs = std::filesystem;
using kestil::testing::read_text;
using kestil::testing::TempDir;
using kestil::testing::write_script;

void set_preferred_encoder(std::size_t index) { video::transcode_lock().lock()->preferred_encoder = index; }
std::size_t preferred_encoder() { return video::transcode_lock().lock()->preferred_encoder; }

std::vector<std::string> folder_entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A fake ffmpeg. It logs each run's encoder to "attempts" and its arguments, one a line,
// to "args-N"; writes only to the output it inherited (refusing any other); appends
// "partial" and fails unless its encoder is the one named in the file "ok", else appends a
// real MP4 (so an output the export did not empty first is no MP4); with the file "empty"
// it succeeds without writing, with "nostream" it writes an MP4 that holds no stream; with
// "replace" it puts a file of its own under the name written in that file.
// "overlaps" records runs that met another run.
struct FakeFfmpeg {
    TempDir dir;
    video::FfmpegTool ff;
    FakeFfmpeg() {
        const std::string d = dir.path();
        testing::run_tool(testing::system_ffmpeg(),
                          {"-v", "error", "-nostdin", "-y", "-ss", "100", "-i", testing::clip(testing::Clip::RampMp4),
                           "-c:v", "libx264", d + "/nostream.mp4"});
        const std::string body =
            "n=$(ls " + d + " | grep -c '^args-')\n"
            "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + d + "/args-$n\n"
            "prev=; enc=; last=\n"
            "for a in \"$@\"; do [ \"$prev\" = -c:v ] && enc=$a; prev=$a; last=$a; done\n"
            "echo \"$enc\" >> " + d + "/attempts\n"
            "out=${last#file:}\n"
            "mkdir " + d + "/busy 2>/dev/null || echo overlap >> " + d + "/overlaps\n"
            "sleep 0.05\n"
            "rmdir " + d + "/busy 2>/dev/null\n"
            "[ \"$out\" = /proc/self/fd/3 ] || { echo \"not the inherited output: $out\" >&2; exit 1; }\n"
            "if [ -e " + d + "/replace ]; then taken=$(cat " + d + "/replace); "
            "echo foreign > \"$taken.tmp\"; mv \"$taken.tmp\" \"$taken\"; fi\n"
            "if [ \"$enc\" = \"$(cat " + d + "/ok 2>/dev/null)\" ]; then\n"
            "  if [ -e " + d + "/nostream ]; then cat " + d + "/nostream.mp4 >> \"$out\"; exit 0; fi\n"
            "  [ -e " + d + "/empty ] || cat \"" + testing::clip(testing::Clip::RampMp4) + "\" >> \"$out\"; exit 0\n"
            "fi\n"
            "echo partial >> \"$out\"\n"
            "echo \"encoder $enc unavailable\" >&2\nexit 1\n";
        ff = video::FfmpegTool{write_script(dir.file("ffmpeg"), body), &video::media_process_registry()};
    }
    void succeed_with(const std::string& encoder) { std::ofstream(dir.file("ok")) << encoder; }
    void flag(const std::string& name, const std::string& text = "1") { std::ofstream(dir.file(name)) << text; }
    std::string attempts() const { return read_text(dir.file("attempts")); }
    std::string overlaps() const { return read_text(dir.file("overlaps")); }
    std::vector<std::string> args(int run) const {
        std::ifstream in(dir.file("args-" + std::to_string(run)));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

// What the fake writes when an encoder works.
std::string encoded() { return read_text(testing::clip(testing::Clip::RampMp4)); }

// A target folder and a source video (its content does not matter to the fake).
struct ExportSetup {
    TempDir target;
    TempDir sources;
    std::string source;
    explicit ExportSetup(const std::string& name = "clip.mov") {
        source = sources.file(name);
        std::ofstream(source, std::ios::binary) << "source video bytes";
    }
};

// One video exported as a batch of its own: the folder opened, the private folder made and
// removed again, so the folder holds only what the export left there.
Status export_one(const video::FfmpegTool& ff, const std::string& folder, const std::string& source,
                  const Edit& edit, std::uint16_t rotate, std::uint32_t width, std::uint32_t height,
                  std::uint32_t max, std::int32_t quality = 85) {
    auto opened = ExportFolder::open(folder);
    if (!opened) return err(opened.error());
    auto staging = ExportStaging::create(*opened);
    if (!staging) return err(staging.error());
    return export_video(ff, *staging, source, edit, rotate, width, height, max, quality);
}

Status reencode(const FakeFfmpeg& fake, const ExportSetup& s, std::uint16_t rotate = 90) {
    return export_one(fake.ff, s.target.path(), s.source, Edit{}, rotate, 640, 480, 0);
}

TEST(VideoExport, EncodersRotateFromTheLastOneThatWorked) {
    struct Case {
        std::size_t preferred;
        const char* works;
        const char* tried;
        std::size_t preferred_after;
    } cases[] = {
        {0, "libx264", "h264_nvenc\nh264_qsv\nh264_vaapi\nlibx264\n", 3},
        {3, "libx264", "libx264\n", 3},
        {2, "h264_qsv", "h264_vaapi\nlibx264\nh264_nvenc\nh264_qsv\n", 1},
        {1, "h264_qsv", "h264_qsv\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.works);
        FakeFfmpeg fake;
        ExportSetup s;
        fake.succeed_with(c.works);
        set_preferred_encoder(c.preferred);
        auto done = reencode(fake, s);
        ASSERT_TRUE(done.ok()) << done.error();
        EXPECT_EQ(fake.attempts(), c.tried);
        EXPECT_EQ(preferred_encoder(), c.preferred_after);
        EXPECT_EQ(folder_entries(s.target.path()), std::vector<std::string>{"clip.mp4"});
        EXPECT_EQ(read_text(s.target.file("clip.mp4")), encoded());
    }
}

TEST(VideoExport, ArgumentGoldens) {
    FakeFfmpeg fake;
    fake.succeed_with("libx264");
    set_preferred_encoder(3);
    ExportSetup s("-odd name.MOV");
    Edit e;
    e.trim = TrimRange{0.25, 2};
    ASSERT_TRUE(export_one(fake.ff, s.target.path(), s.source, e, 180, 1920, 1080, 1280, 95).ok());
    // The output is the file the export made beside its name, handed to ffmpeg open.
    const std::string staged = "file:/proc/self/fd/3";
    EXPECT_EQ(fake.args(0),
              (std::vector<std::string>{
                  "-v", "error", "-nostdin", "-y", "-ss", "0.250", "-i", "file:" + s.source, "-t", "1.750", "-map",
                  "0:v:0", "-map", "0:a:0?", "-map_metadata", "0", "-vf",
                  "transpose=1,transpose=1,scale=w='if(gt(iw,ih),min(1280,iw),-2)':h='if(gt(iw,ih),-2,min(1280,"
                  "ih))',format=yuv420p",
                  "-c:v", "libx264", "-preset", "veryfast", "-b:v", "5529600", "-c:a", "aac", "-b:a", "192k",
                  "-movflags", "+faststart", "-f", "mp4", staged}));
    EXPECT_EQ(folder_entries(s.target.path()), std::vector<std::string>{"-odd name.mp4"});
}

TEST(VideoExport, AResultWithoutAnyStreamFailsAtOnceAndLeavesNothing) {
    FakeFfmpeg fake;
    fake.succeed_with("h264_nvenc");
    fake.flag("nostream");
    ExportSetup s;
    set_preferred_encoder(0);
    Edit past_the_end;
    past_the_end.trim = TrimRange{100, 101};
    auto done = export_one(fake.ff, s.target.path(), s.source, past_the_end, 0, 640, 480, 0);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), no_stream_text(s.source));
    EXPECT_EQ(fake.attempts(), "h264_nvenc\n");  // another encoder would make the same nothing
    EXPECT_TRUE(folder_entries(s.target.path()).empty());
}

TEST(VideoExport, WhenEveryEncoderFailsNothingIsLeftInTheFolder) {
    FakeFfmpeg fake;
    ExportSetup s;
    set_preferred_encoder(0);
    auto done = reencode(fake, s);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), "ffmpeg (libx264) failed: " + s.source + ": encoder libx264 unavailable");
    // Each attempt found an empty output: the partial file of the one before was emptied.
    EXPECT_EQ(fake.attempts(), "h264_nvenc\nh264_qsv\nh264_vaapi\nlibx264\n");
    EXPECT_EQ(preferred_encoder(), 0u);
    EXPECT_TRUE(folder_entries(s.target.path()).empty());
}

TEST(VideoExport, WithoutFfmpegEveryAttemptFailsAndNothingIsLeft) {
    ExportSetup s;
    auto done = export_one(video::FfmpegTool{}, s.target.path(), s.source, Edit{}, 90, 640, 480, 0);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), "ffmpeg not found");
    EXPECT_TRUE(folder_entries(s.target.path()).empty());
}

TEST(VideoExport, ASuccessWithoutOutputCountsAsAFailedAttempt) {
    FakeFfmpeg fake;
    fake.succeed_with("h264_nvenc");
    fake.flag("empty");
    ExportSetup s;
    set_preferred_encoder(0);
    auto done = reencode(fake, s);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), "ffmpeg (libx264) failed: " + s.source + ": encoder libx264 unavailable");
    EXPECT_EQ(fake.attempts(), "h264_nvenc\nh264_qsv\nh264_vaapi\nlibx264\n");
    EXPECT_EQ(preferred_encoder(), 0u);
    EXPECT_TRUE(folder_entries(s.target.path()).empty());

    FakeFfmpeg last;
    last.succeed_with("libx264");
    last.flag("empty");
    set_preferred_encoder(0);
    auto silent = reencode(last, s);
    ASSERT_FALSE(silent.ok());
    EXPECT_EQ(silent.error(), "ffmpeg (libx264) wrote no output: " + s.source);
    EXPECT_TRUE(folder_entries(s.target.path()).empty());
}

TEST(VideoExport, ATakenNameGivesTheNextNumberAndIsNeverTouched) {
    FakeFfmpeg fake;
    fake.succeed_with("libx264");
    set_preferred_encoder(3);
    ExportSetup s;
    std::ofstream(s.target.file("clip.mp4")) << "an older export";
    ASSERT_TRUE(reencode(fake, s).ok());
    EXPECT_EQ(read_text(s.target.file("clip.mp4")), "an older export");
    EXPECT_EQ(read_text(s.target.file("clip-1.mp4")), encoded());
}

TEST(VideoExport, NoFreeNameEndsBeforeAnyRun) {
    FakeFfmpeg fake;
    fake.succeed_with("libx264");
    ExportSetup s;
    std::ofstream(s.target.file("clip.mp4"));
    for (int n = 1; n <= 9999; ++n) std::ofstream(s.target.file("clip-" + std::to_string(n) + ".mp4"));
    auto done = reencode(fake, s);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), "no free name");
    EXPECT_EQ(fake.attempts(), "");
}

TEST(VideoExport, ANameTakenDuringTheRunIsNeverOverwritten) {
    FakeFfmpeg fake;
    fake.succeed_with("libx264");
    set_preferred_encoder(3);
    ExportSetup s;
    fake.flag("replace", s.target.file("clip.mp4"));
    ASSERT_TRUE(reencode(fake, s).ok());
    EXPECT_EQ(folder_entries(s.target.path()), (std::vector<std::string>{"clip-1.mp4", "clip.mp4"}));
    EXPECT_EQ(read_text(s.target.file("clip.mp4")), "foreign\n");
    EXPECT_EQ(read_text(s.target.file("clip-1.mp4")), encoded());
}

TEST(VideoExport, ReencodingsOfOneBatchRunOneAtATime) {
    FakeFfmpeg fake;
    fake.succeed_with("libx264");
    set_preferred_encoder(3);
    ExportSetup s;
    std::vector<Status> results(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] { results[t] = reencode(fake, s); });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(fake.overlaps(), "");
    EXPECT_EQ(folder_entries(s.target.path()),
              (std::vector<std::string>{"clip-1.mp4", "clip-2.mp4", "clip-3.mp4", "clip.mp4"}));
}

TEST(VideoExport, UnchangedVideosAreCopiedWithoutFfmpeg) {
    struct Case {
        const char* name;
        std::uint16_t rotate;
        std::uint32_t width, height, max;
    } cases[] = {
        {"a.MKV", 0, 640, 480, 0},
        {"b.mov", 360, 640, 480, 0},
        {"c.mp4", 720, 640, 480, 640},
        {"d.webm", 0, 0, 0, 320},
        {"no_extension", 0, 640, 480, 0},
    };
    FakeFfmpeg fake;
    fake.succeed_with("libx264");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExportSetup s(c.name);
        std::ofstream(s.source, std::ios::binary | std::ios::trunc).write("\0\1\2video\xFF", 9);
        auto done = export_one(fake.ff, s.target.path(), s.source, Edit{}, c.rotate, c.width, c.height, c.max);
        ASSERT_TRUE(done.ok()) << done.error();
        EXPECT_EQ(folder_entries(s.target.path()), std::vector<std::string>{c.name});
        EXPECT_EQ(read_text(s.target.file(c.name)), std::string("\0\1\2video\xFF", 9));
    }
    EXPECT_EQ(fake.attempts(), "");
}

TEST(VideoExport, AFailedCopyLeavesNothing) {
    ExportSetup s;
    fs::remove(s.source);
    auto missing = export_one(video::FfmpegTool{}, s.target.path(), s.source, Edit{}, 0, 640, 480, 0);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    fs::create_directory(s.source);  // a folder where the video should be
    auto folder = export_one(video::FfmpegTool{}, s.target.path(), s.source, Edit{}, 0, 640, 480, 0);
    ASSERT_FALSE(folder.ok());
    EXPECT_TRUE(folder_entries(s.target.path()).empty());
}

}  // namespace
}  // namespace kestil::edit
