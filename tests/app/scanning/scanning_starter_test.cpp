// The scanning services as the set-up starts them, on a real data directory and real folders:
// a scan request becomes rows in library.db and events for the page, the import pause parks
// the running scan, a one-time scan leaves the journal once it succeeded, the shutdown's stop
// ends everything, and a watcher that cannot be created is reported while scans go on.
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/options/startup_options.h"
#include "app/scanning/scanning_starter.h"
#include "app/thumbs/builder_service.h"
#include "common/i18n.h"
#include "indexer/roots/root_store.h"
#include "indexer/scan/once_scan_journal.h"
#include "library/schema.h"
#include "media/imaging/jpeg_turbo.h"
#include "tests/app/fakes.h"
#include "tests/app/options/locale_guard.h"
#include "tests/support/temp_dir.h"

namespace kestil::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using roots::RootPolicy;

// Each test builds a Rig, which puts two JPEGs into a temporary tree, starts the scanning services
// over a temporary data directory and keeps a sender to the scanner. Messages go in through that
// sender, and the outcome is read from the recorded events, the pause gate, the request journal
// and the database rows. Because the services work on threads of their own, tests wait with
// eventually, and a finished progress event is the usual point after which rows are counted. The
// rig's stop takes the services down in a fixed order and is repeated from the destructor, where
// it finds nothing left to do if a test has already called it.
constexpr auto kPatience = 20s;  // a hung test, not a timing check

// Members are destroyed in reverse order, so the started services go before the event sink, and
// the temporary directories go last. The line callback captures this, so the rig has to stay where
// it was built.
struct Rig {
    testing::LocaleGuard locale;
    testing::TempDir data;
    testing::TempDir tree;
    const std::string photos = tree.file("photos");
    testing::RecordingEvents sink;
    AppHandle app;
    // The fields are shared pointers: the copy given to the services in the constructor refers to
    // the same gate and flags that tests read and set here.
    PauseRecords pause{std::make_shared<PoisonLock>(), std::make_shared<std::atomic<std::uint64_t>>(0),
                       std::make_shared<ImportPauseGate>(), std::make_shared<std::atomic<bool>>(false),
                       std::make_shared<std::atomic<bool>>(true), nullptr};
    // Shared with the services as well, so a test can watch the journal keys disappear as scans
    // complete. It starts with no keys, and its journal file lies in the temporary data directory.
    std::shared_ptr<scan::ScanRequestState> requests = std::make_shared<scan::ScanRequestState>(
        scan::once_scan_journal_path(data.path()), scan::RootKeySet{});
    scan::ScannerSender sender;
    std::vector<std::string> lines;
    std::mutex lines_mutex;
    // Filled by the last statement of the constructor. Its watching pointer also tells stop
    // whether there is still something to end.
    StartedScanning started;

    // A test can replace single inotify functions through calls. The thumbnails factory receives
    // the rig itself, because it needs the data path and the app handle, and it runs after the
    // events are attached.
    explicit Rig(watch::InotifyCalls calls = watch::system_inotify_calls(),
                 std::function<std::shared_ptr<ThumbnailService>(Rig&)> thumbnails = {}) {
        (void)i18n::set_locale("en");
        // The sink is attached before the services start, so an event sent during the start, such
        // as a watcher failure, is recorded too.
        app.events->attach(&sink);
        fs::create_directories(photos + "/trip");
        // Two different pictures: identical files would be one photo and its copy.
        write_photo(photos + "/a.jpg", 90);
        write_photo(photos + "/trip/b.jpg", 150);
        // The rig copies the sender before the original is moved into the inputs; otherwise the
        // tests would have no way to reach the scanner.
        auto [tx, rx] = scan::make_scanner_channel();
        sender = tx;
        ScannerInputs in;
        in.app = app;
        in.paths = data_paths(data.path());
        in.receiver = std::move(rx);
        in.sender = std::move(tx);
        in.options = std::make_shared<OptionsState>(data.path(), StartupOptions{});
        // Must come before the pause records are copied into the inputs, or the services would get
        // a null thumbnail service there while stop saw a real one.
        if (thumbnails) pause.thumbnails = in.thumbnails = thumbnails(*this);
        in.pause = pause;
        in.scan_requests = requests;
        // Service threads may call this while the test thread reads the lines, so both sides take
        // lines_mutex.
        in.line = [this](const std::string& l) {
            std::lock_guard lock(lines_mutex);
            lines.push_back(l);
        };
        in.inotify = std::move(calls);
        started = start_scan_services(std::move(in));
    }
    ~Rig() { stop(); }

    // What the shutdown does: stop the gate, send Stop, join, then stop the watching.
    void stop() {
        // The second call returns here, because the first one reset the pointer. This lets a test
        // stop the rig itself and still leave the destructor in place.
        if (!started.watching) return;
        // The gate comes first: a scan parked there is still busy with its request and would not
        // get to the Stop message, so the join below would wait for it.
        pause.gate->request_stop();
        (void)sender.send(scan::Stop{});
        EXPECT_TRUE(started.scanner.join().ok());
        started.watching->stop();
        started.watching.reset();
        if (pause.thumbnails) {
            EXPECT_EQ(pause.thumbnails->shutdown(), std::nullopt);
        }
        // Detached only after the scanner, the watching and the thumbnail service have ended, so
        // none of them is still sending to the sink when it is destroyed.
        app.events->detach();
    }

    // A small real JPEG, so the thumbnail service can decode it.
    static void write_photo(const std::string& path, std::uint8_t shade) {
        // Three bytes a pixel, 64 * 48 * 3 = 9216 in total, each set to the same shade, which
        // gives a plain grey picture.
        imaging::RgbImage img{64, 48, std::vector<std::uint8_t>(64 * 48 * 3, shade)};
        auto bytes = imaging::encode_jpeg(img, 90);
        // A fatal assertion needs a function that returns void; it could not stand in the
        // constructor that calls this one.
        ASSERT_TRUE(bytes.ok());
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                                    static_cast<std::streamsize>(bytes->size()));
    }
    // Keeps the order of sending, so front is the first event of that name and back the latest one
    // so far.
    std::vector<nlohmann::json> events(const std::string& name) {
        std::vector<nlohmann::json> out;
        for (const auto& [event, payload] : sink.sent())
            if (event == name) out.push_back(nlohmann::json::parse(payload));
        return out;
    }
    // Tests the condition about every 5 ms and returns as soon as it holds; false means that it
    // did not hold within kPatience.
    template <class Pred>
    bool eventually(Pred pred) {
        const auto end = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < end) {
            if (pred()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    // Looks at the finished flag alone. A scan that ended with an error would count as well, so a
    // test that needs success checks the error field or the rows.
    bool finished(const std::string& root) {
        for (const auto& p : events("scan-progress"))
            if (p["root"] == root && p["finished"] == true) return true;
        return false;
    }
    // Opens a connection of its own for each count and therefore sees what the scanner has
    // committed, not its open transaction.
    std::int64_t media_rows() {
        auto c = db::open_library_db(data_paths(data.path()).library_db);
        return *c->query_int("SELECT COUNT(*) FROM media");
    }
    std::int64_t thumbnail_rows() {
        auto c = db::open_thumb_cache_db(data_paths(data.path()).thumbs_db);
        return *c->query_int("SELECT COUNT(*) FROM thumb");
    }
};

TEST(ScanningStarter, AScanRequestBecomesRowsAndEvents) {
    Rig rig;
    ASSERT_TRUE(roots::save_roots(data_paths(rig.data.path()), {{rig.photos, RootPolicy::Always}}).ok());
    (void)rig.sender.send(scan::ScanRoot{rig.photos, RootPolicy::Always});
    ASSERT_TRUE(rig.eventually([&] { return rig.finished(rig.photos); }));
    // One photo lies directly in the root and one in the trip folder, so 2 also shows that the
    // scan descends into subfolders.
    EXPECT_EQ(rig.media_rows(), 2);
    auto progress = rig.events("scan-progress");
    // The first event is sent before any file has been counted, hence 0 of 0 with a null error.
    EXPECT_EQ(progress.front(), (nlohmann::json{{"root", rig.photos}, {"done", 0}, {"total", 0}, {"finished", false},
                                                {"error", nullptr}}));
    EXPECT_EQ(progress.back()["done"], 2);
    EXPECT_EQ(progress.back()["error"], nullptr);
    ASSERT_FALSE(rig.events("scan-file-added").empty());
    EXPECT_TRUE(rig.events("scan-failure").empty());
    // Published after each stored batch and after the scan: the revisions keep growing.
    ASSERT_TRUE(rig.eventually([&] { return rig.events("worker-pause-status").size() >= 2; }));
    // The flag drops once the scanner thread has finished the request, just after its last event.
    EXPECT_TRUE(rig.eventually([&] { return !rig.pause.scan_running->load(); }));
}

TEST(ScanningStarter, APausedImportParksTheRunningScan) {
    Rig rig;
    // Paused before the request is sent, so the scan cannot slip past the gate before the test
    // looks.
    rig.pause.gate->set_import_paused(true);
    (void)rig.sender.send(scan::ScanRoot{rig.photos, RootPolicy::Once});
    ASSERT_TRUE(rig.eventually([&] { return rig.pause.gate->parked(); }));
    // A parked scan still counts as running, and it has parked before storing its first row.
    EXPECT_TRUE(rig.pause.scan_running->load());
    EXPECT_EQ(rig.media_rows(), 0);
    EXPECT_FALSE(rig.finished(rig.photos));
    rig.pause.gate->set_import_paused(false);
    ASSERT_TRUE(rig.eventually([&] { return rig.finished(rig.photos); }));
    EXPECT_EQ(rig.media_rows(), 2);
}

TEST(ScanningStarter, AOneTimeScanLeavesTheJournalOnceItSucceeded) {
    Rig rig;
    // Goes through enqueue_scan_request and not straight to the sender, because the journal entry
    // is made there.
    ASSERT_TRUE(scan::enqueue_scan_request(*rig.pause.accepting_work, *rig.requests, rig.sender, rig.photos,
                                           RootPolicy::Once)
                    .ok());
    EXPECT_TRUE(fs::exists(rig.requests->journal.path));  // journaled before it was sent
    ASSERT_TRUE(rig.eventually([&] { return rig.finished(rig.photos); }));
    // The key is removed after the finished event, so this needs a wait of its own. Once no key is
    // left, the journal file is gone too.
    ASSERT_TRUE(rig.eventually([&] { return rig.requests->journal.keys.lock()->empty(); }));
    EXPECT_TRUE(rig.requests->pending_once_scans.lock()->empty());
    EXPECT_FALSE(fs::exists(rig.requests->journal.path));
}

TEST(ScanningStarter, TheStopEndsAParkedScanAsCancelled) {
    Rig rig;
    rig.pause.gate->set_import_paused(true);
    (void)rig.sender.send(scan::ScanRoot{rig.photos, RootPolicy::Always});
    ASSERT_TRUE(rig.eventually([&] { return rig.pause.gate->parked(); }));
    // stop joins the scanner thread, so it runs on another thread and the test can put a limit on
    // the wait.
    auto stopping = std::async(std::launch::async, [&] { rig.stop(); });
    ASSERT_EQ(stopping.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(rig.media_rows(), 0);
    EXPECT_FALSE(rig.pause.scan_running->load());
}

// The thumbnail service of the application: one worker and its cache writer over the rig's data.
std::shared_ptr<ThumbnailService> running_thumbnails(Rig& rig) {
    const auto paths = data_paths(rig.data.path());
    // The order is workers, then cache writer, then finish, which hands over the assembled
    // service. Both connections are moved into the writer, so they are not usable here afterwards.
    BuilderThumbnailStarter starter;
    starter.start_workers({1, 1, 1}, paths, rig.app);
    auto library = db::open_library_db(paths.library_db);
    auto thumbs = db::open_thumb_cache_db(paths.thumbs_db);
    EXPECT_TRUE(library.ok() && thumbs.ok());
    starter.start_cache_writer(std::move(library).value(), std::move(thumbs).value(), rig.app);
    return starter.finish();
}

TEST(ScanningStarter, ScannedPhotosGetThumbnailsAndTheCacheClearsBetweenScans) {
    Rig rig(watch::system_inotify_calls(), running_thumbnails);
    // Thumbnails are made for the managed library: the folder is a root's.
    ASSERT_TRUE(roots::save_roots(data_paths(rig.data.path()), {{rig.photos, RootPolicy::Once}}).ok());
    (void)rig.sender.send(scan::ScanRoot{rig.photos, RootPolicy::Once});
    ASSERT_TRUE(rig.eventually([&] { return rig.finished(rig.photos); }));
    // Thumbnails are built by a worker after the photos are stored, so the end of the scan does
    // not mean that they exist yet.
    ASSERT_TRUE(rig.eventually([&] { return rig.thumbnail_rows() == 2; }));
    EXPECT_FALSE(rig.events("thumbs-ready").empty());

    // The clearing is answered on the scanner thread with the number queued again.
    auto [tx, rx] = scan::make_reply_channel<scan::ClearCacheReply>();
    (void)rig.sender.send(scan::ClearThumbnailCache{std::move(tx)});
    // Starts as an error, so a request that is never answered cannot pass for a successful reply.
    scan::ClearCacheReply reply = err(std::string("no reply"));
    ASSERT_EQ(rx.recv_timeout(kPatience, reply), RecvStatus::Ok);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply.value(), 2u);
    EXPECT_TRUE(rig.eventually([&] { return !rig.events("thumbnail-cache-cleared").empty(); }));
    EXPECT_TRUE(rig.eventually([&] { return rig.thumbnail_rows() == 2; }));  // made again
}

TEST(ScanningStarter, AWatcherThatCannotBeCreatedIsAScanFailureAndScansGoOn) {
    auto calls = watch::system_inotify_calls();
    // Only init is replaced; the other inotify calls stay real. Setting errno and returning -1 is
    // how the system call itself reports a failure, and EMFILE is number 24 on Linux, as the
    // expected text shows.
    calls.init = [] {
        errno = EMFILE;
        return -1;
    };
    Rig rig(calls);
    ASSERT_TRUE(rig.eventually([&] { return !rig.events("scan-failure").empty(); }));
    const auto failure = rig.events("scan-failure").front();
    const std::string error = "cannot start the folder watcher: Too many open files (os error 24)";
    // The root is empty because the failure concerns the watcher as a whole and not one folder.
    // The message is compared in the language the rig has set.
    EXPECT_EQ(failure, (nlohmann::json{{"root", ""}, {"kind", "watch"},
                                       {"message", i18n::tr("app.watch_start_failed", {{"error", error}})}}));
    {
        std::lock_guard lock(rig.lines_mutex);
        EXPECT_NE(std::find(rig.lines.begin(), rig.lines.end(), "[watch] " + error), rig.lines.end());
    }
    (void)rig.sender.send(scan::LibraryChanged{});
    EXPECT_TRUE(rig.eventually([&] { return !rig.events("library-changed").empty(); }));
    (void)rig.sender.send(scan::ScanRoot{rig.photos, RootPolicy::Once});
    EXPECT_TRUE(rig.eventually([&] { return rig.finished(rig.photos); }));
    EXPECT_EQ(rig.media_rows(), 2);
}

}  // namespace
}  // namespace kestil::app
