// Faces follow the scanner: the running scanning services with the thumbnail service and the face
// runtime this build makes. A scan of new photos is followed by a face run (after the thumbnails),
// a stop by the user keeps later scans from starting runs, and a library rebuilt from the folders
// gets its faces back from the sidecars without analysing anything.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <thread>

#include "analysis/faces/run/face_run_control.h"
#include "app/options/startup_options.h"
#include "app/scanning/scanning_starter.h"
#include "app/services/face_runtime_live.h"
#include "app/thumbs/builder_service.h"
#include "indexer/roots/root_store.h"
#include "indexer/scan/once_scan_journal.h"
#include "library/schema.h"
#include "media/imaging/jpeg_turbo.h"
#include "tests/app/fakes.h"
#include "tests/app/options/locale_guard.h"
#include "tests/support/faces/red_disc_photo.h"
#include "tests/support/faces/stand_in_models.h"
#include "tests/support/temp_dir.h"

namespace kestil::app {
namespace {

using namespace std::chrono_literals;
using testing::Colour;

// Colour stands for identity in these tests: two photos painted with kAnn have to end up as one
// person, kAnn and kBob as two.
constexpr Colour kAnn{255, 160, 0};
constexpr Colour kBob{255, 0, 160};

// One face near the middle, placed by `at` so that no two photos are byte-identical copies.
void write_face_photo(const std::string& path, Colour person, double at) {
    // The photo is 480 wide, so the middle is at 240; the callers pass values from 215 to 290, a
    // different one for each photo within a test.
    auto jpeg = imaging::encode_jpeg(testing::paint_photo(480, 360, {128, 128, 128}, {{at, 180, 50, person}}), 95);
    ASSERT_TRUE(jpeg.ok());
    // Creates folders such as "trip" on the way.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()),
                                                static_cast<std::streamsize>(jpeg->size()));
}

// Each rig has its own data folder but works on a photo tree owned by the test. A second rig on
// the same tree therefore starts with an empty library beside the sidecars that the first one
// left.
struct FaceScanRig {
    testing::LocaleGuard locale;
    testing::TempDir data;
    // A reference, so the caller's string must outlive the rig.
    const std::string& photos;
    testing::RecordingEvents sink;
    AppHandle app;
    DataPaths paths = data_paths(data.path());
    // The last entry is filled in by the constructor once the thumbnail service exists.
    PauseRecords pause{std::make_shared<PoisonLock>(), std::make_shared<std::atomic<std::uint64_t>>(0),
                       std::make_shared<ImportPauseGate>(), std::make_shared<std::atomic<bool>>(false),
                       std::make_shared<std::atomic<bool>>(true), nullptr};
    scan::ScannerSender sender;
    std::shared_ptr<FaceRuntime> faces;
    StartedScanning started;

    FaceScanRig(const std::string& tree, bool detection) : photos(tree) {
        app.events->attach(&sink);
        BuilderThumbnailStarter thumbs;
        thumbs.start_workers({1, 1, 1}, paths, app);
        auto library = db::open_library_db(paths.library_db);
        auto cache = db::open_thumb_cache_db(paths.thumbs_db);
        EXPECT_TRUE(library.ok() && cache.ok());
        thumbs.start_cache_writer(std::move(library).value(), std::move(cache).value(), app);
        // Must be set before the face runtime and the scanner inputs are filled, because both take
        // the service from here.
        pause.thumbnails = thumbs.finish();

        FaceRuntimeInputs face_inputs;
        face_inputs.app = app;
        face_inputs.assets_dir = testing::stand_in_models();
        face_inputs.paths = paths;
        face_inputs.options = default_app_options();
        // Detection is switched in the options handed to the face runtime; the scanner's own
        // options are built separately below.
        face_inputs.options.face_detection_enabled = detection;
        face_inputs.thumbnails = pause.thumbnails;
        faces = std::make_shared<LiveFaceRuntime>(face_inputs);

        auto [tx, rx] = scan::make_scanner_channel();
        // Copied before `tx` moves into the inputs, so the rig can still send scans and the final
        // stop.
        sender = tx;
        ScannerInputs in;
        in.app = app;
        in.paths = paths;
        in.receiver = std::move(rx);
        in.sender = std::move(tx);
        in.options = std::make_shared<OptionsState>(data.path(), StartupOptions{});
        in.thumbnails = pause.thumbnails;
        in.faces = faces;
        in.pause = pause;
        in.scan_requests = std::make_shared<scan::ScanRequestState>(scan::once_scan_journal_path(data.path()),
                                                                    scan::RootKeySet{});
        in.line = [](const std::string&) {};
        started = start_scan_services(std::move(in));
        // Saved before scan_and_settle sends its first request for this root.
        EXPECT_TRUE(roots::save_roots(paths, {{photos, roots::RootPolicy::Always}}).ok());
    }
    ~FaceScanRig() {
        // Faces and pause gate are told to stop first, so that work in progress can end before the
        // joins below wait for it.
        faces->request_stop();
        pause.gate->request_stop();
        (void)sender.send(scan::Stop{});
        // The scanner is joined before the face threads are collected, since its scans are what
        // start face runs.
        EXPECT_TRUE(started.scanner.join().ok());
        started.watching->stop();
        auto threads = faces->take_worker_threads();
        if (threads.ok()) {
            for (auto& t : *threads) EXPECT_TRUE(t.join().ok());
        }
        // Comes after the face threads have ended because the face runtime uses this service. No
        // value means that the shutdown reported no error.
        EXPECT_EQ(pause.thumbnails->shutdown(), std::nullopt);
        app.events->detach();
    }

    // Opens a connection of its own for each query, apart from those the running services hold.
    std::int64_t count(const std::string& sql) {
        auto c = db::open_library_db(paths.library_db);
        return *c->query_int(sql);
    }
    // A payload without `key` yields null, which equals neither true nor false, so it is not
    // counted.
    std::int64_t count_events(const std::string& event, const char* key, bool value) {
        std::int64_t n = 0;
        for (const auto& [name, payload] : sink.sent())
            if (name == event && nlohmann::json::parse(payload)[key] == value) ++n;
        return n;
    }
    // Scans the root and waits for the scan and, when one is expected, for the face run after it.
    void scan_and_settle(bool run_expected) {
        // Counted before the request goes out. On a second call the ends of the earlier scan and
        // run are already recorded and would otherwise satisfy the waits at once.
        const auto scans = count_events("scan-progress", "finished", true);
        const auto runs = count_events("face-progress", "running", false);
        (void)sender.send(scan::ScanRoot{photos, roots::RootPolicy::Always});
        // One limit of 60 seconds for the whole call, shared by the waits below.
        const auto end = std::chrono::steady_clock::now() + 60s;
        auto wait = [&](auto done) {
            while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
            // Asks once more after the loop, so a condition that came true in the last pause still
            // counts.
            return done();
        };
        ASSERT_TRUE(wait([&] { return count_events("scan-progress", "finished", true) > scans; })) << "no scan end";
        if (run_expected) {
            ASSERT_TRUE(wait([&] { return count_events("face-progress", "running", false) > runs; })) << "no run end";
        } else {
            // There is no event for "no run", so a quiet period of 300 ms stands in for it.
            std::this_thread::sleep_for(300ms);
            EXPECT_EQ(count_events("face-progress", "running", false), runs) << "a run started";
        }
        auto runtime = faces->face_runtime();
        // The final progress event alone is not taken as the end; the run must also have cleared
        // its active flag before the caller reads the tables.
        ASSERT_TRUE(wait([&] { return !runtime->run_active.load(); })) << "the face run did not end";
    }
};

TEST(ScannerFaces, NewPhotosFromTheScannerGetTheirFacesAfterTheirThumbnails) {
    testing::TempDir tree;
    const std::string photos = tree.file("photos");
    write_face_photo(photos + "/ann1.jpg", kAnn, 215);
    write_face_photo(photos + "/bob1.jpg", kBob, 230);
    FaceScanRig rig(photos, true);
    rig.scan_and_settle(true);
    // One row for each of the two photos, and below one face for each.
    EXPECT_EQ(rig.count("SELECT COUNT(*) FROM face_scan"), 2);
    EXPECT_EQ(rig.count("SELECT COUNT(*) FROM face"), 2);
    EXPECT_EQ(rig.count("SELECT COUNT(DISTINCT person_id) FROM face"), 2);
    auto thumbs = db::open_thumb_cache_db(rig.paths.thumbs_db);
    // Two thumbnails for two photos: these are in the cache by the time the face run is over.
    EXPECT_EQ(*thumbs->query_int("SELECT COUNT(*) FROM thumb"), 2);

    // A photo added later: the next scan brings it in, the run after it finds the face.
    write_face_photo(photos + "/trip/ann2.jpg", kAnn, 245);
    rig.scan_and_settle(true);
    // Three faces but still two persons: the second kAnn face was added to an existing person
    // instead of making a third.
    EXPECT_EQ(rig.count("SELECT COUNT(*) FROM face"), 3);
    EXPECT_EQ(rig.count("SELECT COUNT(DISTINCT person_id) FROM face"), 2) << "the new face joined Ann";

    // Stopped by the user: scans go on, runs do not start by themselves.
    faces::stop_face_scan(*rig.faces->face_runtime());
    // Written after the stop, so a run started by the coming scan would show up as a fourth face.
    write_face_photo(photos + "/trip/bob2.jpg", kBob, 260);
    rig.scan_and_settle(false);
    // Four media rows prove that the scan took the photo in, so the face count staying at 3 is due
    // to the stop and not to a missed file.
    EXPECT_EQ(rig.count("SELECT COUNT(*) FROM media"), 4);
    EXPECT_EQ(rig.count("SELECT COUNT(*) FROM face"), 3);
}

TEST(ScannerFaces, ALibraryRebuiltFromTheFoldersGetsItsFacesFromTheSidecars) {
    testing::TempDir tree;
    const std::string photos = tree.file("photos");
    write_face_photo(photos + "/ann1.jpg", kAnn, 275);
    write_face_photo(photos + "/trip/bob1.jpg", kBob, 290);
    {
        // The inner block ends this rig before the next begins: its threads are joined and its
        // data folder is released, while the photo tree stays.
        FaceScanRig first(photos, true);
        first.scan_and_settle(true);
        ASSERT_EQ(first.count("SELECT COUNT(*) FROM face"), 2);
    }
    FaceScanRig rebuilt(photos, false);  // detection off: nothing is analysed here
    // No face run is expected, so the faces counted next have to be restored by the scan itself.
    rebuilt.scan_and_settle(false);
    EXPECT_EQ(rebuilt.count("SELECT COUNT(*) FROM face"), 2);
    // The scan records come back too, not just the faces, so both photos have their row again
    // without a run.
    EXPECT_EQ(rebuilt.count("SELECT COUNT(*) FROM face_scan"), 2);
    // The two faces still belong to two different persons after the rebuild.
    EXPECT_EQ(rebuilt.count("SELECT COUNT(DISTINCT person_id) FROM face"), 2);
}

}  // namespace
}  // namespace kestil::app
