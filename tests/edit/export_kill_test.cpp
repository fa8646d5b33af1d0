// An export killed half-way: no file under a name the user sees is ever half-written, an
// ffmpeg it started does not go on without it, and the next export into that folder clears
// what the killed one left (its private folder and its empty claims). The kills come through
// seams: the file size limit kills the process in the middle of a write (SIGXFSZ), and a fake
// ffmpeg kills the process that started it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>

#include "edit/export/export_batch.h"
#include "edit/export/export_staging.h"
#include "media/imaging/jpeg_turbo.h"
#include "tests/support/fake_program.h"
#include "tests/support/fixture_tools.h"
#include "tests/support/temp_dir.h"

namespace kestil::edit {
namespace {

namespace fs = std::filesystem;
using kestil::testing::TempDir;

store::media::RenderSource source_row(const std::string& path, std::uint8_t kind = 0, std::uint16_t rotate = 0) {
    store::media::RenderSource row;
    row.path = path;
    row.kind = kind;
    row.rotate = rotate;
    row.width = 64;
    row.height = 48;
    return row;
}

ExportSources sources_of(const std::vector<store::media::RenderSource>& rows) {
    ExportSources s;
    s.rows = rows;
    s.total = rows.size();
    return s;
}

std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool complete_jpeg(const std::string& path) {
    const auto bytes = testing::read_all(path);
    return bytes.size() > 4 && bytes[bytes.size() - 2] == 0xFF && bytes.back() == 0xD9 &&
           imaging::decode_jpeg_turbo(bytes, 0xFFFFFFFFu).ok();
}

// Any write past 8000 bytes ends the process there, with the file cut at that size.
const rlimit kSmallFiles = {8000, 8000};

class ExportKill : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }

    std::vector<store::media::RenderSource> photos(int count) {
        std::vector<store::media::RenderSource> rows;
        for (int i = 0; i < count; ++i) {
            const std::string path = src.file("p" + std::to_string(i) + ".jpg");
            EXPECT_TRUE(testing::run_tool({"convert", "-size", "320x240", "plasma:", "-quality", "95", path}));
            rows.push_back(source_row(path));
        }
        return rows;
    }

    TempDir src, out;
};

TEST_F(ExportKill, AKillInTheMiddleOfAWriteLeavesNoTruncatedPhotoAndTheNextExportClearsUp) {
    const auto rows = photos(4);
    ASSERT_GT(fs::file_size(rows[0].path), 20000u);
    const ExportSettings settings{out.path(), 0, 95, ExportMetadataMode::keep};
    EXPECT_EXIT(
        {
            ::setrlimit(RLIMIT_FSIZE, &kSmallFiles);
            (void)run_export_batch(settings, sources_of(rows), nullptr, video::FfmpegTool{});
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGXFSZ), "");

    bool left_private_folder = false;
    for (const auto& name : entries(out.path())) {
        if (name.rfind(".kestil-export-", 0) == 0) {
            left_private_folder = true;
            continue;
        }
        const std::string path = out.file(name);
        EXPECT_TRUE(fs::file_size(path) == 0 || complete_jpeg(path)) << name << " is half-written";
    }
    EXPECT_TRUE(left_private_folder);

    // The next export into the folder removes the killed one's leftovers and gets the plain names.
    auto again = run_export_batch(settings, sources_of(rows), nullptr, video::FfmpegTool{});
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_TRUE(again->failures.empty());
    EXPECT_EQ(entries(out.path()), (std::vector<std::string>{"p0.jpg", "p1.jpg", "p2.jpg", "p3.jpg"}));
    for (const auto& name : entries(out.path())) EXPECT_TRUE(complete_jpeg(out.file(name))) << name;
}

// A killed batch's private folder names each claim it may have made. Its clean-up takes the
// empty claims made after their private file, whether or not bytes followed, and leaves a file
// that was there before (a kill may fall between the private file and a refused claim).
TEST_F(ExportKill, TheCleanUpTakesOnlyTheClaimsTheKilledBatchMade) {
    const std::string staging = out.file(std::string(kStagingPrefix) + "abc123");
    fs::create_directory(staging);
    const auto write = [](const std::string& path, const std::string& text) { std::ofstream(path) << text; };
    write(out.file("before.jpg"), "");            // somebody's empty file, older than the record
    write(out.file("kept.jpg"), "not ours");      // a claim that holds bytes is never ours to take
    ::usleep(20000);
    write(staging + "/before.jpg", "");
    write(staging + "/kept.jpg", "");
    write(staging + "/unwritten.jpg", "");        // killed after its claim, before any byte
    write(staging + "/written.jpg", "partial");   // killed while writing
    write(staging + "/unclaimed.jpg", "");        // killed before its claim
    ::usleep(20000);
    write(out.file("unwritten.jpg"), "");
    write(out.file("written.jpg"), "");

    auto folder = ExportFolder::open(out.path());
    ASSERT_TRUE(folder.ok()) << folder.error();
    remove_stale_staging(*folder);
    EXPECT_EQ(entries(out.path()), (std::vector<std::string>{"before.jpg", "kept.jpg"}));
}

TEST_F(ExportKill, AKillDuringAReencodingTakesFfmpegAlongAndLeavesOnlyAnEmptyClaim) {
    TempDir tools;
    const std::string pid_file = tools.file("pid");
    // Writes part of its output, then kills the export that started it and would run on.
    const std::string fake = testing::write_script(tools.file("ffmpeg"),
                                                   "echo $$ > " + pid_file + ".tmp; mv " + pid_file + ".tmp " +
                                                       pid_file + "\n"
                                                       "echo partial > /proc/self/fd/3\n"
                                                       "kill -9 $PPID\n"
                                                       // Waits on with nothing of the test's open.
                                                       "exec python3 -c 'import os, time; os.closerange(3, 65536); "
                                                       "time.sleep(30)'\n");
    const std::string clip = src.file("clip.mov");
    std::ofstream(clip) << "source video bytes";
    const ExportSettings settings{out.path(), 0, 85, ExportMetadataMode::keep};
    const video::FfmpegTool ff{fake, &video::media_process_registry()};
    EXPECT_EXIT(
        {
            (void)run_export_batch(settings, sources_of({source_row(clip, 1, 90)}), nullptr, ff);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGKILL), "");

    ASSERT_TRUE(testing::eventually([&] { return fs::exists(pid_file); }));
    const long pid = std::stol(testing::read_text(pid_file));
    EXPECT_TRUE(testing::eventually([&] { return testing::process_ended(pid); }, std::chrono::seconds(5)))
        << "ffmpeg went on after the export was killed";
    ASSERT_TRUE(fs::exists(out.file("clip.mp4")));
    EXPECT_EQ(fs::file_size(out.file("clip.mp4")), 0u);

    // The next export (a copy this time) finds the name free again and the folder clean.
    auto again = run_export_batch(settings, sources_of({source_row(clip, 1, 0), source_row(clip, 1, 90)}), nullptr,
                                  video::FfmpegTool{});
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again->failures, std::vector<std::string>{"clip.mov: ffmpeg not found"});
    EXPECT_EQ(entries(out.path()), std::vector<std::string>{"clip.mov"});
}

}  // namespace
}  // namespace kestil::edit
