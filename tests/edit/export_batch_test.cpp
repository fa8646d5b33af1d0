// The two stages of an export on real files and a real library.db: the read stage's rows and
// per-id failures, then the batch with its progress reports, names, sizes, rotations, stored
// edits, videos (real ffmpeg) and per-item failures.
#include "edit/export/export_batch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "common/i18n.h"
#include "edit/model/edit_reader.h"
#include "library/db.h"
#include "media/imaging/jpeg_turbo.h"
#include "tests/support/exiftool.h"
#include "tests/support/fixture_tools.h"
#include "tests/support/media_library.h"
#include "tests/support/temp_dir.h"
#include "tests/support/video_clips.h"

namespace kestil::edit {
namespace {

namespace fs = std::filesystem;
using kestil::testing::TempDir;

// Gathers the progress reports of a run. The sink locks on each call, so reports may arrive from
// several threads; the tests read the list without the lock, which holds only because they wait
// for run_export_batch to return first.
struct Recorded {
    std::mutex mutex;
    std::vector<ExportProgress> reports;
    // The returned function keeps a pointer to this object, so the object must outlive the run
    // that uses it. The mutex member also makes the struct impossible to copy or move, which keeps
    // that pointer valid.
    ExportProgressSink sink() {
        return [this](const ExportProgress& p) {
            std::lock_guard lock(mutex);
            reports.push_back(p);
        };
    }
};

// Each test gets its own library, source folder and output folder. A test records files in the
// library, adjusts their rows with set(), then reads and exports them through run(), or through
// sources() when it needs its own settings. Reports and written files pile up over several runs
// within one test.
class ExportStages : public ::testing::Test {
protected:
    // Failure texts are compared word for word in English, so the locale has to be in place before
    // any stage builds a message.
    void SetUp() override { ASSERT_TRUE(i18n::set_locale("en").ok()); }
    void TearDown() override { (void)i18n::set_locale("ja"); }

    // A picture made by ImageMagick in the source folder, recorded in the library.
    std::int64_t photo(const std::string& name, const std::string& size = "64x32") {
        const std::string path = src.file(name);
        // A file already in the source folder is kept as it is, so size counts only for the first
        // call with a given name.
        if (!fs::exists(path)) {
            // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and do
            // not compile in a function that returns one.
            EXPECT_TRUE(testing::run_tool({"convert", "-size", size, "gradient:red-blue", path})) << name;
        }
        return lib.add_media(path, 0);
    }
    std::int64_t video(const std::string& clip_path, const std::string& name) {
        // copy_file throws when the target exists, so a name can be used once per test. The
        // caller's name also picks the extension the export sees, such as .mkv for an MP4 clip.
        fs::copy_file(clip_path, src.file(name));
        const std::int64_t id = lib.add_media(src.file(name), 1);
        set(id, "width", "64");
        set(id, "height", "48");
        return id;
    }
    // Pastes sql_value into the statement unquoted, so numbers, NULL and X'..' blobs work as they
    // stand, while text must bring its own single quotes and contain none inside. A failing ASSERT
    // here leaves only this helper: the test itself runs on with the row unchanged.
    void set(std::int64_t id, const std::string& column, const std::string& sql_value) {
        auto conn = db::open_library_db(lib.paths().library_db);
        ASSERT_TRUE(conn.ok());
        ASSERT_TRUE(conn->exec("UPDATE media SET " + column + " = " + sql_value + " WHERE id = " + std::to_string(id)).ok());
    }
    // Runs the read stage alone. If it fails as a whole, the test is marked failed and an empty
    // ExportSources lets the caller go on without touching a missing value.
    ExportSources sources(const std::vector<std::int64_t>& ids) {
        auto read = export_source_rows(lib.paths().library_db, ids);
        EXPECT_TRUE(read.ok()) << (read ? "" : read.error());
        return read ? std::move(read).value() : ExportSources{};
    }
    // Both stages in a row, into the shared output folder. A max of 0 sets no size limit.
    Result<ExportOutcome> run(const std::vector<std::int64_t>& ids, std::uint32_t max = 0,
                              ExportMetadataMode mode = ExportMetadataMode::keep) {
        ExportSettings s{out.path(), max, 90, mode};
        return run_export_batch(s, sources(ids), recorded.sink(), testing::real_ffmpeg());
    }
    std::vector<std::string> written() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(out.path())) names.push_back(e.path().filename().string());
        // directory_iterator gives no fixed order, so the names are sorted before tests compare
        // them with a list.
        std::sort(names.begin(), names.end());
        return names;
    }
    // An unreadable header gives 0 x 0, so the caller's comparison fails too and the missing value
    // is never read.
    std::pair<std::uint32_t, std::uint32_t> jpeg_size(const std::string& name) const {
        auto header = imaging::read_jpeg_header(testing::read_all(out.file(name)));
        EXPECT_TRUE(header.ok()) << name;
        return header ? std::pair{header->width, header->height} : std::pair{0u, 0u};
    }

    testing::MediaLibrary lib;
    // Kept apart so that exported names collide only with earlier exports, not with the source
    // pictures.
    TempDir src, out;
    Recorded recorded;
};

TEST_F(ExportStages, TheReadStageKeepsRequestOrderAndNamesEachUnreadableId) {
    const auto good = photo("good.jpg");
    const auto with_edit = photo("edited.jpg");
    set(with_edit, "edit", "'{\"saturation\":-1}'");
    set(with_edit, "rotate", "270");
    set(with_edit, "width", "4294967295");
    // Each entry spoils one column of an otherwise good row. The numbers lie just outside what is
    // accepted: 65536 for 16 bits, 256 for 8 bits, 4294967296 for 32 bits, and -1 below zero. The
    // others have the wrong type: text or a fraction for an integer, a blob for text.
    struct Case {
        std::string column, value;
    } broken[] = {
        {"rotate", "65536"}, {"rotate", "-1"},      {"kind", "256"},       {"width", "4294967296"},
        {"height", "-1"},    {"height", "'tall'"},  {"filename", "X'41'"}, {"edit", "X'7B7D'"},
        {"rotate", "1.5"},
    };
    std::vector<std::int64_t> ids = {good, 999, with_edit};
    std::vector<std::string> expected_failures = {"ID 999: Not found in the library."};
    for (std::size_t i = 0; i < std::size(broken); ++i) {
        const auto id = photo("broken" + std::to_string(i) + ".jpg");
        set(id, broken[i].column, broken[i].value);
        ids.push_back(id);
        expected_failures.push_back("ID " + std::to_string(id) + ": Not found in the library.");
    }
    // The repeated id must give a second row instead of being merged with the first.
    ids.push_back(good);

    const ExportSources read = sources(ids);
    // The total counts requested ids, not rows: 3 at the start, 9 broken and 1 repeat make 13,
    // which split into 10 failures and 3 rows.
    EXPECT_EQ(read.total, ids.size());
    EXPECT_EQ(read.failures, expected_failures);
    ASSERT_EQ(read.rows.size(), 3u);
    EXPECT_EQ(read.rows[0].path, src.file("good.jpg"));
    EXPECT_FALSE(read.rows[0].edit);
    EXPECT_EQ(read.rows[1].path, src.file("edited.jpg"));
    EXPECT_EQ(read.rows[1].edit, "{\"saturation\":-1}");
    EXPECT_EQ(read.rows[1].rotate, 270);
    // The largest 32-bit value is still accepted, one below the width refused above.
    EXPECT_EQ(read.rows[1].width, 4294967295u);
    EXPECT_EQ(read.rows[2].path, src.file("good.jpg"));
}

TEST_F(ExportStages, TheReadStageFailsWholeWhenTheLibraryCannotBeOpened) {
    // The parent folder does not exist, so SQLite can neither open nor create the file. That is an
    // error of the whole stage, not a failure listed per id.
    auto read = export_source_rows(src.file("no/library.db"), std::vector<std::int64_t>{1});
    ASSERT_FALSE(read.ok());
    EXPECT_NE(read.error().find("unable to open"), std::string::npos) << read.error();
}

TEST_F(ExportStages, AnEmptyListWritesNothingAndReportsNothing) {
    auto outcome = run({});
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(outcome->exported, 0u);
    EXPECT_TRUE(outcome->failures.empty());
    EXPECT_TRUE(recorded.reports.empty());
    EXPECT_TRUE(written().empty());
}

TEST_F(ExportStages, WhenNoIdHasARowOneReportCountsThemAll) {
    auto outcome = run({7, 8, 7});
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(outcome->exported, 0u);
    // The unknown id asked for twice is listed twice, in request order.
    EXPECT_EQ(outcome->failures, (std::vector<std::string>{"ID 7: Not found in the library.",
                                                          "ID 8: Not found in the library.",
                                                          "ID 7: Not found in the library."}));
    // Failures of the read stage share a single report, so three missing ids move done from
    // nothing straight to 3.
    ASSERT_EQ(recorded.reports.size(), 1u);
    EXPECT_EQ(recorded.reports[0].done, 3u);
    EXPECT_EQ(recorded.reports[0].total, 3u);
    EXPECT_EQ(recorded.reports[0].failed, 3u);
    EXPECT_TRUE(written().empty());
}

// Six ids: 404 fails in the read stage and the HEIC in the batch, which leaves four files. The
// read stage's failures come first in the outcome, then those of the rows.
TEST_F(ExportStages, PhotosAndVideosAreCountedTogetherAndFailuresFollowRowOrder) {
    const auto a = photo("a.jpg");
    const auto heic = lib.add_media(src.file("IMG_1.HEIC"), 0);  // recorded, but the file is gone
    const auto clip = video(testing::clip(testing::Clip::RampMp4), "clip.mp4");
    const auto turned = video(testing::clip(testing::Clip::RampMp4), "turned.mkv");
    set(turned, "rotate", "90");
    const auto png = photo("b.png");

    auto outcome = run({a, 404, heic, clip, turned, png});
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(outcome->exported, 4u);
    ASSERT_EQ(outcome->failures.size(), 2u);
    EXPECT_EQ(outcome->failures[0], "ID 404: Not found in the library.");
    // Only the start is compared, since the rest is the reason for the failed read; rfind with
    // position 0 tests for a prefix.
    EXPECT_EQ(outcome->failures[1].rfind("IMG_1.HEIC: ", 0), 0u) << outcome->failures[1];
    EXPECT_EQ(written(), (std::vector<std::string>{"a.jpg", "b.jpg", "clip.mp4", "turned.mp4"}));
    // A clip with no rotation and no edit arrives byte for byte, not encoded again.
    EXPECT_EQ(testing::read_all(out.file("clip.mp4")), testing::read_all(src.file("clip.mp4")));

    // The read stage's report first, then one per item in increasing order of done.
    ASSERT_EQ(recorded.reports.size(), 6u);
    EXPECT_EQ(recorded.reports[0].done, 1u);
    EXPECT_EQ(recorded.reports[0].failed, 1u);
    for (std::size_t i = 0; i < recorded.reports.size(); ++i) {
        EXPECT_EQ(recorded.reports[i].done, i + 1);
        EXPECT_EQ(recorded.reports[i].total, 6u);
        if (i > 0) {
            // The count may only grow. The step at which the HEIC's failure shows up is left open,
            // so no exact value is expected between the first and last report.
            EXPECT_GE(recorded.reports[i].failed, recorded.reports[i - 1].failed);
        }
    }
    EXPECT_EQ(recorded.reports.back().failed, 2u);

    // The turned clip was re-encoded upright: 48 x 64.
    const auto tags = testing::exiftool_tags(out.file("turned.mp4"));
    EXPECT_EQ(tags.value("Track1:ImageWidth", 0), 48);
    EXPECT_EQ(tags.value("Track1:ImageHeight", 0), 64);
}

TEST_F(ExportStages, SizesRotationsAndRepeatsOfOnePhoto) {
    const auto id = photo("IMG_5.jpg", "64x32");
    struct Case {
        std::uint32_t max;
        std::string rotate;
        std::string name;
        std::uint32_t width, height;
    } cases[] = {
        {0, "0", "IMG_5.jpg", 64, 32},      {100, "0", "IMG_5-1.jpg", 64, 32},   // never enlarged
        {32, "0", "IMG_5-2.jpg", 32, 16},   {32, "90", "IMG_5-3.jpg", 16, 32},   // a quarter turn swaps
        {0, "45", "IMG_5-4.jpg", 64, 32},   {0, "270", "IMG_5-5.jpg", 32, 64},
    };
    // The cases share one output folder and build on each other: each run finds the earlier names
    // taken and moves to the next suffix, so the table's order matters. With a limit of 32 the
    // long side of 64 is halved, giving 32 x 16, or 16 x 32 after a quarter turn. A rotation of 45
    // is no quarter turn and leaves the picture as it was.
    for (const auto& c : cases) {
        set(id, "rotate", c.rotate);
        auto outcome = run({id}, c.max);
        ASSERT_TRUE(outcome.ok()) << outcome.error();
        ASSERT_EQ(outcome->exported, 1u) << c.name;
        EXPECT_EQ(jpeg_size(c.name), std::pair(c.width, c.height)) << c.name;
    }
    // The same id twice in one run: both written, under the next two free names.
    set(id, "rotate", "0");
    auto outcome = run({id, id});
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome->exported, 2u);
    EXPECT_TRUE(fs::exists(out.file("IMG_5-6.jpg")));
    EXPECT_TRUE(fs::exists(out.file("IMG_5-7.jpg")));
}

// A stored edit the reader refuses (not JSON; a retouch list over the bound, as a sidecar from an
// older version may hold) fails its item, photo or clip, with the reader's error: exporting the
// picture without the edits the user sees would pass a wrong file for a good one.
TEST_F(ExportStages, TheStoredEditAppliesAndAnUnreadableOneFailsItsItem) {
    const auto id = photo("p.jpg", "64x32");
    const auto clip = video(testing::clip(testing::Clip::RampMp4), "clip.mp4");
    set(id, "edit", "'{\"crop\":[0,0,0.5,1]}'");
    ASSERT_TRUE(run({id}).ok());
    // The crop keeps the left half of 64 x 32, which is 32 x 32.
    EXPECT_EQ(jpeg_size("p.jpg"), std::pair(32u, 32u));

    std::string spots;
    // The loop runs up to and including the bound, so the list holds exactly one spot too many.
    for (std::size_t i = 0; i <= kMaxRetouchSpots; ++i) spots += std::string(i ? "," : "") + "[0.5,0.5,0.1,0.1,0.01]";
    const std::string refused[] = {"not json", "{\"retouch\":[" + spots + "]}"};
    for (const auto& text : refused) {
        SCOPED_TRACE(text.substr(0, 20));
        const auto reason = parse_edit(text);
        ASSERT_FALSE(reason.ok());
        // The expected reason comes from the reader itself, so the test follows its wording.
        const std::string why = i18n::tr("indexer.export_edit_unreadable", {{"error", reason.error()}});
        set(id, "edit", "'" + text + "'");
        set(clip, "edit", "'" + text + "'");
        auto outcome = run({id, clip});
        ASSERT_TRUE(outcome.ok()) << outcome.error();
        EXPECT_EQ(outcome->exported, 0u);
        EXPECT_EQ(outcome->failures, (std::vector<std::string>{"p.jpg: " + why, "clip.mp4: " + why}));
    }
    // Pins the English sentence once. The comparison above uses the same translation call on both
    // sides and would also pass with a missing text.
    EXPECT_EQ(i18n::tr("indexer.export_edit_unreadable", {{"error", "E"}}),
              "Not exported because its saved edits cannot be read: E");
    // Only the first, successful run has left a file; the refused items wrote nothing.
    EXPECT_EQ(written(), std::vector<std::string>{"p.jpg"});

    set(id, "edit", "NULL");
    ASSERT_TRUE(run({id}).ok());
    // With the edit cleared the full picture is exported, under the next name because p.jpg is
    // taken.
    EXPECT_EQ(jpeg_size("p-1.jpg"), std::pair(64u, 32u));
}

TEST_F(ExportStages, AMetadataModeReachesThePhotos) {
    const auto id = photo("gps.jpg");
    ASSERT_TRUE(testing::run_tool({"exiftool", "-q", "-overwrite_original", "-Make=Cam", "-GPSLatitude=35.5",
                                   "-GPSLatitudeRef=N", src.file("gps.jpg")}));
    ASSERT_TRUE(run({id}, 0, ExportMetadataMode::without_location).ok());
    const auto tags = testing::exiftool_tags(out.file("gps.jpg"));
    // The camera make must survive, which tells this mode apart from dropping the metadata
    // altogether.
    EXPECT_EQ(tags.value("IFD0:Make", ""), "Cam");
    EXPECT_FALSE(tags.contains("GPS:GPSLatitude"));
}

TEST_F(ExportStages, WithEveryNameTakenThePhotoFailsWithItsOwnFileName) {
    const auto id = photo("IMG_1.png");
    // Takes IMG_1.jpg and IMG_1-1.jpg to IMG_1-9999.jpg. Empty files are enough, since a name
    // counts as taken once it exists.
    for (int n = 0; n < 10000; ++n)
        std::ofstream(out.file(n == 0 ? "IMG_1.jpg" : "IMG_1-" + std::to_string(n) + ".jpg"));
    auto outcome = run({id});
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome->exported, 0u);
    // The message names the source, IMG_1.png, not the .jpg name that was sought.
    EXPECT_EQ(outcome->failures, std::vector<std::string>{"IMG_1.png: no free name"});
    ASSERT_EQ(recorded.reports.size(), 1u);
    EXPECT_EQ(recorded.reports[0].failed, 1u);
}

TEST_F(ExportStages, AFolderThatCannotBeOpenedOrMadeStopsTheRunBeforeAnything) {
    const auto id = photo("a.jpg");
    std::ofstream(out.file("plain-file"));
    // A relative path, an existing plain file, a path below that file, and an empty path.
    const std::string folders[] = {"relative/out", out.file("plain-file"), out.file("plain-file/below"), ""};
    for (const auto& folder : folders) {
        ExportSettings s{folder, 0, 90, ExportMetadataMode::keep};
        // The unknown id 12345 would normally bring a read stage report. None may come here, so
        // the folder has to be settled before any progress is sent.
        auto outcome = run_export_batch(s, sources({id, 12345}), recorded.sink(), testing::real_ffmpeg());
        ASSERT_FALSE(outcome.ok()) << folder;
        EXPECT_NE(outcome.error().find("export folder"), std::string::npos) << outcome.error();
    }
    EXPECT_TRUE(recorded.reports.empty());
    EXPECT_EQ(written(), std::vector<std::string>{"plain-file"});
}

TEST_F(ExportStages, AMissingFolderIsMadeWithItsParents) {
    const auto id = photo("a.jpg");
    const std::string folder = out.file("new/inner");
    ExportSettings s{folder, 0, 90, ExportMetadataMode::keep};
    auto outcome = run_export_batch(s, sources({id}), recorded.sink(), testing::real_ffmpeg());
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(outcome->exported, 1u);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"a.jpg"});

    // An empty list still makes the folder.
    auto empty = run_export_batch(ExportSettings{out.file("made-empty"), 0, 90, ExportMetadataMode::keep},
                                  sources({}), recorded.sink(), testing::real_ffmpeg());
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_TRUE(fs::is_directory(out.file("made-empty")));
    EXPECT_TRUE(fs::is_empty(out.file("made-empty")));
}

TEST_F(ExportStages, ABudgetBelowOnePhotoStillExportsEveryPhotoOneAtATime) {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 6; ++i) ids.push_back(photo("p" + std::to_string(i) + ".jpg", "64x48"));
    ExportSettings s{out.path(), 0, 90, ExportMetadataMode::keep};
    // A 64 x 48 photo has 3072 pixels, so none fits into a budget of 1. An oversized photo must
    // still be let through, or the batch would never finish.
    s.decoded_budget = 1;
    auto outcome = run_export_batch(s, sources(ids), recorded.sink(), testing::real_ffmpeg());
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(outcome->exported, 6u);
    EXPECT_TRUE(outcome->failures.empty());
    EXPECT_EQ(written().size(), 6u);
    EXPECT_EQ(recorded.reports.size(), 6u);
}

}  // namespace
}  // namespace kestil::edit
