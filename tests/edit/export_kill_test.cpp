// An export killed half-way: no file under a name the user sees is ever empty or half-written,
// an ffmpeg it started does not go on without it, and what the killed one left (its private
// folder; in folders of earlier versions also their empty claims) is cleared by the next export
// into that folder or by the sweep of its record at the next start. The kills come through
// seams: the file size limit kills the process in the middle of a write (SIGXFSZ), and a fake
// ffmpeg kills the process that started it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>

#include "edit/export/export_batch.h"
#include "edit/export/export_records.h"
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
        if (name.rfind(std::string(kStagingPrefix), 0) == 0) {
            left_private_folder = true;
            continue;
        }
        EXPECT_TRUE(complete_jpeg(out.file(name))) << name << " is empty or half-written";
    }
    EXPECT_TRUE(left_private_folder);

    // The next export into the folder removes the killed one's leftovers and gets the plain names.
    auto again = run_export_batch(settings, sources_of(rows), nullptr, video::FfmpegTool{});
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_TRUE(again->failures.empty());
    EXPECT_EQ(entries(out.path()), (std::vector<std::string>{"p0.jpg", "p1.jpg", "p2.jpg", "p3.jpg"}));
    for (const auto& name : entries(out.path())) EXPECT_TRUE(complete_jpeg(out.file(name))) << name;
}

// A killed batch's private folder goes whole; one a running batch holds stays.
TEST_F(ExportKill, TheCleanUpTakesKilledBatchesFoldersAndNeverALiveOne) {
    const auto write = [](const std::string& path, const std::string& text) { std::ofstream(path) << text; };
    const std::string killed = out.file(std::string(kStagingPrefix) + "abc123");
    fs::create_directory(killed);
    write(killed + "/item-0", "partial");
    write(killed + "/item-1", "");
    write(out.file("item-0"), "");  // the user's own file of that name is no business of ours
    auto folder = ExportFolder::open(out.path());
    ASSERT_TRUE(folder.ok()) << folder.error();
    auto live = ExportStaging::create(*folder);
    ASSERT_TRUE(live.ok()) << live.error();
    write(folder->file(live->name() + "/item-0"), "in flight");

    remove_stale_staging(*folder);
    EXPECT_EQ(entries(out.path()), (std::vector<std::string>{live->name(), "item-0"}));
    EXPECT_EQ(testing::read_text(folder->file(live->name() + "/item-0")), "in flight");
}

// A folder of an earlier version names each claim it may have made. Its clean-up takes the
// empty claims made after their private file, whether or not bytes followed, and leaves a file
// that was there before (a kill may fall between the private file and a refused claim).
TEST_F(ExportKill, TheCleanUpOfAnEarlierVersionsFolderTakesOnlyTheClaimsItMade) {
    const std::string staging = out.file(std::string(kLegacyStagingPrefix) + "abc123");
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

TEST_F(ExportKill, AKillDuringAReencodingTakesFfmpegAlongAndLeavesNothingUnderAName) {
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
    const auto left = entries(out.path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind(std::string(kStagingPrefix), 0), 0u) << left[0];

    // The next export (a copy this time) finds the folder clean.
    auto again = run_export_batch(settings, sources_of({source_row(clip, 1, 0), source_row(clip, 1, 90)}), nullptr,
                                  video::FfmpegTool{});
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again->failures, std::vector<std::string>{"clip.mov: ffmpeg not found"});
    EXPECT_EQ(entries(out.path()), std::vector<std::string>{"clip.mov"});
}

// The record of a batch a kill ended leads the next start's sweep to its folder; a running
// batch's record, and what is not a record, stay.
TEST_F(ExportKill, TheSweepOfRecordsClearsWhatKilledBatchesLeft) {
    TempDir data;
    const std::string records = data.file("export-records");
    const auto rows = photos(2);
    ExportSettings settings{out.path(), 0, 95, ExportMetadataMode::keep};
    settings.records_dir = records;
    EXPECT_EXIT(
        {
            ::setrlimit(RLIMIT_FSIZE, &kSmallFiles);
            (void)run_export_batch(settings, sources_of(rows), nullptr, video::FfmpegTool{});
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGXFSZ), "");
    ASSERT_EQ(entries(records).size(), 1u);
    const auto killed_left = entries(out.path());
    ASSERT_EQ(killed_left.size(), 1u);
    EXPECT_EQ(killed_left[0].rfind(std::string(kStagingPrefix), 0), 0u) << killed_left[0];

    // A batch running now, into another folder, and entries that are not records.
    TempDir other;
    auto running = ExportRecord::write(records, other.path());
    ASSERT_TRUE(running.ok()) << running.error();
    auto other_folder = ExportFolder::open(other.path());
    ASSERT_TRUE(other_folder.ok());
    auto live = ExportStaging::create(*other_folder);
    ASSERT_TRUE(live.ok());
    fs::create_symlink(out.path(), records + "/link");
    fs::create_directory(records + "/folder");
    std::ofstream(records + "/large") << std::string(kMaxExportRecordBytes + 1, 'x');
    std::ofstream(records + "/0123456789abcdef") << data.file("a folder since removed");

    sweep_recorded_exports(records);
    EXPECT_TRUE(entries(out.path()).empty());
    EXPECT_EQ(entries(other.path()), std::vector<std::string>{live->name()});
    // Left: the running batch's record, the link, the folder and the large file; the record of
    // the removed folder went.
    EXPECT_EQ(entries(records).size(), 4u);
    EXPECT_FALSE(fs::exists(records + "/0123456789abcdef"));
    EXPECT_TRUE(fs::is_symlink(records + "/link"));

    // A missing records folder is nothing to do.
    sweep_recorded_exports(data.file("nowhere"));
    EXPECT_FALSE(fs::exists(data.file("nowhere")));
}

// The record goes with a batch that ends; a batch whose record cannot be written still exports.
TEST_F(ExportKill, ARecordLastsAsLongAsItsBatch) {
    TempDir data;
    const auto rows = photos(1);
    ExportSettings settings{out.path(), 0, 95, ExportMetadataMode::keep};
    settings.records_dir = data.file("export-records");
    auto done = run_export_batch(settings, sources_of(rows), nullptr, video::FfmpegTool{});
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_TRUE(entries(settings.records_dir).empty());
    EXPECT_EQ(entries(out.path()), std::vector<std::string>{"p0.jpg"});

    std::ofstream(data.file("blocked")) << "a file where the records folder would be";
    settings.records_dir = data.file("blocked");
    auto unrecorded = run_export_batch(settings, sources_of(rows), nullptr, video::FfmpegTool{});
    ASSERT_TRUE(unrecorded.ok()) << unrecorded.error();
    EXPECT_EQ(entries(out.path()), (std::vector<std::string>{"p0-1.jpg", "p0.jpg"}));
}

}  // namespace
}  // namespace kestil::edit
