// Video export against a fake ffmpeg: argument goldens, the encoder rotation shared with
// the playback proxies, one re-encoding at a time, what is left in the target folder
// after every kind of failure, and the byte copy that needs no ffmpeg at all.
#include "edit/export/video_export.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "edit/export/video_export_args.h"
#include "media/video/h264_encoders.h"
#include "tests/support/fake_program.h"
#include "tests/support/temp_dir.h"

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

// A fake ffmpeg. It logs each run's encoder ("copy" for a stream copy) to "attempts" and
// its arguments, one a line, to "args-N"; refuses an output that exists (as "-n" asks);
// writes "partial" and fails unless its encoder is the one named in the file "ok"; with
// the file "empty" it succeeds without writing; with "replace" it puts a file of its own
// in place of the export's claimed name. "overlaps" records runs that met another run.
struct FakeFfmpeg {
    TempDir dir;
    video::FfmpegTool ff;
    FakeFfmpeg() {
        const std::string d = dir.path();
        const std::string body =
            "n=$(ls " + d + " | grep -c '^args-')\n"
            "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + d + "/args-$n\n"
            "prev=; enc=; last=; never=\n"
            "for a in \"$@\"; do [ \"$prev\" = -c:v ] && enc=$a; [ \"$prev\" = -c ] && enc=$a; "
            "[ \"$a\" = -n ] && never=1; prev=$a; last=$a; done\n"
            "echo \"$enc\" >> " + d + "/attempts\n"
            "out=${last#file:}\n"
            "mkdir " + d + "/busy 2>/dev/null || echo overlap >> " + d + "/overlaps\n"
            "sleep 0.05\n"
            "rmdir " + d + "/busy 2>/dev/null\n"
            "if [ -e \"$out\" ]; then echo \"File '$out' already exists. Exiting.\" >&2; exit 1; fi\n"
            "[ -n \"$never\" ] || { echo 'no -n' >&2; exit 1; }\n"
            "if [ -e " + d + "/replace ]; then claim=$(dirname \"$(dirname \"$out\")\")/$(basename \"$out\"); "
            "echo foreign > \"$claim.tmp\"; mv \"$claim.tmp\" \"$claim\"; fi\n"
            "if [ \"$enc\" = \"$(cat " + d + "/ok 2>/dev/null)\" ]; then\n"
            "  [ -e " + d + "/empty ] || echo \"encoded by $enc\" > \"$out\"; exit 0\n"
            "fi\n"
            "echo partial > \"$out\"\n"
            "echo \"encoder $enc unavailable\" >&2\nexit 1\n";
        ff = video::FfmpegTool{write_script(dir.file("ffmpeg"), body), &video::media_process_registry()};
    }
    void succeed_with(const std::string& encoder) { std::ofstream(dir.file("ok")) << encoder; }
    void flag(const std::string& name) { std::ofstream(dir.file(name)) << "1"; }
    std::string attempts() const { return read_text(dir.file("attempts")); }
    std::string overlaps() const { return read_text(dir.file("overlaps")); }
    std::vector<std::string> args(int run) const {
        std::ifstream in(dir.file("args-" + std::to_string(run)));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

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

Status reencode(const FakeFfmpeg& fake, const ExportSetup& s, std::uint16_t rotate = 90,
                ExportMetadataMode mode = ExportMetadataMode::keep) {
    return export_video(fake.ff, s.target.path(), s.source, Edit{}, rotate, 640, 480, 0, 85, mode);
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
        EXPECT_EQ(read_text(s.target.file("clip.mp4")), std::string("encoded by ") + c.works + "\n");
    }
}

// The staging folder's random part, so that goldens can name it.
std::vector<std::string> normalised(std::vector<std::string> args) {
    static const std::regex staging(R"(\.kestil-export-[A-Za-z0-9]{6})");
    for (auto& a : args) a = std::regex_replace(a, staging, ".kestil-export-XXXXXX");
    return args;
}

TEST(VideoExport, ArgumentGoldens) {
    FakeFfmpeg fake;
    fake.succeed_with("libx264");
    set_preferred_encoder(3);
    ExportSetup s("-odd name.MOV");
    Edit e;
    e.trim = TrimRange{0.25, 2};
    ASSERT_TRUE(export_video(fake.ff, s.target.path(), s.source, e, 180, 1920, 1080, 1280, 95,
                             ExportMetadataMode::keep)
                    .ok());
    const std::string staged = "file:" + s.target.path() + "/.kestil-export-XXXXXX/-odd name.mp4";
    EXPECT_EQ(normalised(fake.args(0)),
              (std::vector<std::string>{
                  "-v", "error", "-nostdin", "-n", "-ss", "0.250", "-i", "file:" + s.source, "-t", "1.750", "-map",
                  "0:v:0", "-map", "0:a:0?", "-map_metadata", "0", "-vf",
                  "transpose=1,transpose=1,scale=w='if(gt(iw,ih),min(1280,iw),-2)':h='if(gt(iw,ih),-2,min(1280,"
                  "ih))',format=yuv420p",
                  "-c:v", "libx264", "-preset", "veryfast", "-b:v", "5529600", "-c:a", "aac", "-b:a", "192k",
                  "-movflags", "+faststart", staged}));
    EXPECT_EQ(folder_entries(s.target.path()), std::vector<std::string>{"-odd name.mp4"});
}

TEST(VideoExport, WithoutLocationTheEncodingAndTheStreamCopyClearTheLocationTags) {
    FakeFfmpeg fake;
    fake.succeed_with("copy");
    ExportSetup s("trip.MOV");
    ASSERT_TRUE(export_video(fake.ff, s.target.path(), s.source, Edit{}, 0, 640, 480, 0, 85,
                             ExportMetadataMode::without_location)
                    .ok());
    std::vector<std::string> expected = {"-v",   "error", "-nostdin",      "-n", "-i", "file:" + s.source,
                                         "-map", "0:v:0", "-map",          "0:a?", "-map_metadata", "0"};
    for (const auto& a : location_clearing_args()) expected.push_back(a);
    expected.insert(expected.end(), {"-c", "copy", "file:" + s.target.path() + "/.kestil-export-XXXXXX/trip.MOV"});
    EXPECT_EQ(normalised(fake.args(0)), expected);
    EXPECT_EQ(folder_entries(s.target.path()), std::vector<std::string>{"trip.MOV"});
    EXPECT_EQ(read_text(s.target.file("trip.MOV")), "encoded by copy\n");

    FakeFfmpeg failing;  // the stream copy fails: nothing is left
    ExportSetup t("trip.MOV");
    auto failed = export_video(failing.ff, t.target.path(), t.source, Edit{}, 0, 640, 480, 0, 85,
                               ExportMetadataMode::none);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "ffmpeg (stream copy) failed: " + t.source + ": encoder copy unavailable");
    EXPECT_TRUE(folder_entries(t.target.path()).empty());
}

TEST(VideoExport, WhenEveryEncoderFailsNothingIsLeftInTheFolder) {
    FakeFfmpeg fake;
    ExportSetup s;
    set_preferred_encoder(0);
    auto done = reencode(fake, s);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), "ffmpeg (libx264) failed: " + s.source + ": encoder libx264 unavailable");
    // Each attempt found a fresh output: the partial file of the one before was removed.
    EXPECT_EQ(fake.attempts(), "h264_nvenc\nh264_qsv\nh264_vaapi\nlibx264\n");
    EXPECT_EQ(preferred_encoder(), 0u);
    EXPECT_TRUE(folder_entries(s.target.path()).empty());
}

TEST(VideoExport, WithoutFfmpegEveryAttemptFailsAndNothingIsLeft) {
    ExportSetup s;
    auto done = export_video(video::FfmpegTool{}, s.target.path(), s.source, Edit{}, 90, 640, 480, 0, 85,
                             ExportMetadataMode::keep);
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
    EXPECT_EQ(read_text(s.target.file("clip-1.mp4")), "encoded by libx264\n");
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

TEST(VideoExport, AFileThatReplacedTheClaimIsNeverOverwritten) {
    FakeFfmpeg fake;
    fake.succeed_with("libx264");
    fake.flag("replace");
    set_preferred_encoder(3);
    ExportSetup s;
    auto done = reencode(fake, s);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), "export file was replaced: " + s.target.file("clip.mp4"));
    EXPECT_EQ(folder_entries(s.target.path()), std::vector<std::string>{"clip.mp4"});
    EXPECT_EQ(read_text(s.target.file("clip.mp4")), "foreign\n");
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
        auto done = export_video(fake.ff, s.target.path(), s.source, Edit{}, c.rotate, c.width, c.height, c.max, 85,
                                 ExportMetadataMode::keep);
        ASSERT_TRUE(done.ok()) << done.error();
        EXPECT_EQ(folder_entries(s.target.path()), std::vector<std::string>{c.name});
        EXPECT_EQ(read_text(s.target.file(c.name)), std::string("\0\1\2video\xFF", 9));
    }
    EXPECT_EQ(fake.attempts(), "");
}

TEST(VideoExport, AFailedCopyLeavesNothing) {
    ExportSetup s;
    fs::remove(s.source);
    auto missing = export_video(video::FfmpegTool{}, s.target.path(), s.source, Edit{}, 0, 640, 480, 0, 85,
                                ExportMetadataMode::keep);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    fs::create_directory(s.source);  // a folder where the video should be
    auto folder = export_video(video::FfmpegTool{}, s.target.path(), s.source, Edit{}, 0, 640, 480, 0, 85,
                               ExportMetadataMode::keep);
    ASSERT_FALSE(folder.ok());
    EXPECT_TRUE(folder_entries(s.target.path()).empty());
}

}  // namespace
}  // namespace kestil::edit
