// Scans through the fast index, end to end: the scanner thread with this program's real helper
// (launched directly, as root may) over a read-only ntfs-3g mount of a fixture image. The first
// scan of a volume walks while a warm-up enumerates it; the first scan of a second root on that
// volume then takes the helper's candidates and stores the same rows as a walk would. A helper
// that dies in the middle of that answer sends the scan back to the walk with a "[scan] " line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "app/fast_index/app_fast_index.h"
#include "app/fast_index/fast_index_control.h"
#include "app/fast_index/helper_starter.h"
#include "common/i18n.h"
#include "indexer/scan/engine_root_scanner.h"
#include "indexer/scan/scanner_thread.h"
#include "tests/indexer/scan/scan_fixture.h"
#include "tests/support/fake_fast_index_helper.h"
#include "tests/support/ntfs_mount.h"
#include "tests/support/scan_events_recorder.h"
#include "tests/support/socket_file.h"

namespace kestil::app {
namespace {

using namespace std::chrono_literals;
using roots::RootPolicy;
using roots::RootSetting;

std::string bytes(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

// Every media row with its folder's path instead of ids, in path order.
std::vector<std::string> media_rows(const std::string& data_dir) {
    auto conn = db::open_library_db(data_paths(data_dir).library_db);
    EXPECT_TRUE(conn);
    auto st = conn->prepare(
        "SELECT quote(f.path)||'|'||quote(m.filename)||'|'||m.kind||'|'||m.size||'|'||m.mtime||'|'||"
        "quote(m.mtime_ns)||'|'||quote(m.file_id)||'|'||m.width||'|'||m.height||'|'||quote(m.taken_at)||'|'||"
        "quote(m.tz_offset_min)||'|'||quote(m.camera)||'|'||quote(m.duration_ms)||'|'||quote(m.color) "
        "FROM media m JOIN folder f ON f.id = m.folder_id ORDER BY f.path, m.filename");
    std::vector<std::string> rows;
    while (*st->step() == db::Step::Row) rows.push_back(st->column_text(0));
    return rows;
}

// A library of `root` made by a plain walk; `counts` receives its "folders: N, files: M".
std::vector<std::string> walked_rows(const std::string& root, std::string* counts = nullptr) {
    testing::TempDir data;
    {
        auto lib = db::open_library_db(data_paths(data.path()).library_db);
        auto thumbs = db::open_thumb_cache_db(data_paths(data.path()).thumbs_db);
        EXPECT_TRUE(lib && thumbs);
    }
    indexer::ScanInputs in;
    in.directory = root;
    in.roots = {RootSetting{root, RootPolicy::Always}};
    in.options.enabled_extensions = {"jpg", "mp4"};
    indexer::ScanRun run;
    run.paths = data_paths(data.path());
    run.inputs = in;
    run.hooks.duplicates = duplicates::default_scan_duplicate_service();
    auto stats = indexer::run_scan(run);
    EXPECT_TRUE(stats);
    EXPECT_EQ(stats->enumeration_source, "walk");
    if (counts) *counts = "folders: " + std::to_string(stats->folders) + ", files: " + std::to_string(stats->files);
    return media_rows(data.path());
}

class FastIndexScan : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(i18n::set_locale("en").ok());
        mount.emplace(dir.file("v.img"), dir.file("mnt"),
                      std::map<std::string, std::string>{
                          {"/Other/d.jpg", bytes(testing::exif_jpeg("2020:01:02 03:04:05", "Other Cam"))},
                          {"/Photos/2024/a.jpg", bytes(testing::exif_jpeg("2024:05:06 07:08:09", "Cam A", 80, 60))},
                          {"/Photos/2024/Trip/b.JPG", bytes(testing::exif_jpeg("2024:07:01 10:00:00", "Cam B"))},
                          {"/Photos/notes.txt", "not a photo"},
                          {"/Photos/写真/猫.jpg", bytes(testing::exif_jpeg("2019:12:31 23:59:59", "猫カメラ"))},
                          {"/Photos/.hidden/x.jpg", bytes(testing::exif_jpeg("2019:01:01 00:00:00", "Hidden"))}},
                      // A link among the photos: the walk passes it over, and so must the candidates.
                      [](const std::string& mnt) { std::filesystem::create_symlink("2024/a.jpg", mnt + "/Photos/link.jpg"); });
        if (!mount->ok()) GTEST_SKIP() << "this machine cannot mount with ntfs-3g";
        other = mount->path() + "/Other";
        photos = mount->path() + "/Photos";
        roots = {{other, RootPolicy::Always}, {photos, RootPolicy::Always}};
    }
    void TearDown() override {
        stop_scanner();
        state.reset();
        mount.reset();
        (void)i18n::set_locale("ja");
    }

    // `make` builds the session starter once the data directory of this run exists.
    void start_scanner(const std::function<FastIndexSessionStarter()>& make) {
        stop_scanner();
        data = std::make_unique<testing::TempDir>();
        {
            auto lib = db::open_library_db(data_paths(data->path()).library_db);
            auto thumbs = db::open_thumb_cache_db(data_paths(data->path()).thumbs_db);
            ASSERT_TRUE(lib && thumbs);
        }
        lines.clear();
        state = std::make_shared<FastIndexState>();
        state->start_session = make();
        ASSERT_TRUE(apply_fast_index_setting(*state, true, false, {}));
        access = std::make_shared<AppFastIndex>(state, [this](const std::string& line) { say(line); });
        indexer::EngineRootScannerSetup engine;
        engine.paths = data_paths(data->path());
        engine.load_roots = [this](const DataPaths&) -> Result<std::vector<RootSetting>> { return roots; };
        engine.hooks.duplicates = duplicates::default_scan_duplicate_service();
        scanner = std::make_shared<indexer::EngineRootScanner>(std::move(engine));
        auto [tx, rx] = scan::make_scanner_channel();
        sender = std::move(tx);
        scan::ScannerContext ctx;
        ctx.paths = data_paths(data->path());
        ctx.scanner = scanner.get();
        ctx.events = &events;
        ctx.watcher_error = "no watcher in this test";
        ctx.stop = &stop;
        ctx.scan_active = &active;
        ctx.enabled_extensions = &extensions;
        ctx.fast_index = access.get();
        ctx.load_roots = [this](const DataPaths&) -> Result<std::vector<RootSetting>> { return roots; };
        ctx.diagnostic = [this](const std::string& line) { say(line); };
        thread = std::thread(scan::scanner_thread_main, std::move(rx), std::move(ctx));
    }
    void stop_scanner() {
        if (!thread.joinable()) return;
        (void)sender.send(scan::Stop{});
        thread.join();
    }
    void say(const std::string& line) {
        std::lock_guard l(mutex);
        lines.push_back(line);
    }
    // Scans `root` (policy once, so no watch list is needed) and waits for its final progress. A
    // scan that does not end in time fails the test; a reader waiting in the open of `fifo` is
    // then let go, so that the test ends instead of hanging.
    void scan(const std::string& root, const std::string& fifo = "") {
        auto finished = [&] {
            std::size_t n = 0;
            for (const auto& line : events.lines())
                if (line.rfind("scan-progress", 0) == 0 && line.find("\"finished\":true") != std::string::npos &&
                    line.find("\"root\":\"" + root + "\"") != std::string::npos)
                    ++n;
            return n;
        };
        const std::size_t before = finished();
        ASSERT_TRUE(sender.send(scan::ScanRoot{root, RootPolicy::Once}).ok());
        for (int i = 0; i < 3000 && finished() == before; ++i) std::this_thread::sleep_for(10ms);
        if (finished() == before && !fifo.empty()) {
            for (int i = 0; i < 3000 && finished() == before; ++i) {
                const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (writer >= 0) ::close(writer);
                std::this_thread::sleep_for(10ms);
            }
            FAIL() << "the scan of " << root << " waited on " << fifo;
        }
        ASSERT_GT(finished(), before) << "the scan of " << root << " ended";
    }
    std::string scan_line(const std::string& root) {
        std::lock_guard l(mutex);
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if (it->rfind("[scan] " + root + ": Stats", 0) == 0) return *it;
        return "";
    }
    bool wait_for_volume(scan::WarmupState want) {
        for (int i = 0; i < 300; ++i) {
            {
                auto w = state->memory.volume_warmup.lock();
                for (const auto& [volume, entry] : *w)
                    if (entry.state == want) return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    testing::TempDir dir;
    std::unique_ptr<testing::TempDir> data;
    std::optional<testing::NtfsMount> mount;
    std::string other, photos;
    std::vector<RootSetting> roots;
    std::shared_ptr<FastIndexState> state;
    std::shared_ptr<AppFastIndex> access;
    std::shared_ptr<indexer::EngineRootScanner> scanner;
    testing::ScanEventsRecorder events;
    std::atomic<bool> stop{false}, active{false};
    PoisonMutex<std::vector<std::string>> extensions{std::vector<std::string>{"jpg", "mp4"}};
    scan::ScannerSender sender;
    std::thread thread;
    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST_F(FastIndexScan, TheFirstScanOfARootOnAWarmVolumeStoresTheSameRowsAsAWalk) {
    // Any mount or unmount on this machine ends the helper's trust in its catalogue (as it must),
    // and tests elsewhere mount while this one runs: such a run is tried again from the start.
    std::string line;
    for (int attempt = 0; attempt < 5; ++attempt) {
        start_scanner([this] { return helper_session_starter({KESTIL_EXECUTABLE, data->path(), {}, {}}); });
        scan(other);
        EXPECT_NE(scan_line(other).find("enumeration_source: \"walk\""), std::string::npos) << scan_line(other);
        ASSERT_TRUE(wait_for_volume(scan::WarmupState::Ready)) << "the warm-up enumerated the volume";
        scan(photos);
        line = scan_line(photos);
        if (line.find(i18n::tr("fastIndex.volumeChanged")) == std::string::npos) break;
    }
    EXPECT_NE(line.find("enumeration_source: \"ntfs_candidates\""), std::string::npos) << line;
    EXPECT_NE(line.find("fallback_reason: None"), std::string::npos) << line;
    EXPECT_NE(line.find("folders: 4, files: 3"), std::string::npos) << line;
    stop_scanner();

    std::vector<std::string> stored;
    for (const auto& row : media_rows(data->path()))
        if (row.rfind("'" + photos, 0) == 0) stored.push_back(row);
    EXPECT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored, walked_rows(photos));
    EXPECT_EQ(fast_index_status_snapshot(*state).message, std::nullopt);
}

// A FIFO, a socket and a device node named like photos, on the fast path: the scan passes them
// over as a walk does, never opening them, and stores the same rows and counts as a walk.
TEST_F(FastIndexScan, SpecialFilesAmongThePhotosAreLeftOutAsAWalkLeavesThemOut) {
    mount.reset();
    const std::string fifo = dir.file("mnt-s") + "/Photos/2024/fifo.jpg";
    mount.emplace(dir.file("s.img"), dir.file("mnt-s"),
                  std::map<std::string, std::string>{
                      {"/Other/d.jpg", bytes(testing::exif_jpeg("2020:01:02 03:04:05", "Other Cam"))},
                      {"/Photos/2024/a.jpg", bytes(testing::exif_jpeg("2024:05:06 07:08:09", "Cam A", 80, 60))},
                      {"/Photos/docs/notes.txt", "not a photo"}},
                  [](const std::string& mnt) {
                      ASSERT_EQ(::mkfifo((mnt + "/Photos/2024/fifo.jpg").c_str(), 0644), 0);
                      ASSERT_EQ(::mknod((mnt + "/Photos/2024/dev.jpg").c_str(), S_IFCHR | 0644, makedev(1, 3)), 0);
                      ASSERT_TRUE(testing::make_socket_file(mnt + "/Photos/sock.jpg"));
                      std::filesystem::create_directories(mnt + "/Photos/empty");
                  });
    if (!mount->ok()) GTEST_SKIP() << "this machine cannot mount with ntfs-3g";
    other = mount->path() + "/Other";
    photos = mount->path() + "/Photos";
    roots = {{other, RootPolicy::Always}, {photos, RootPolicy::Always}};

    std::string line;
    for (int attempt = 0; attempt < 5; ++attempt) {
        start_scanner([this] { return helper_session_starter({KESTIL_EXECUTABLE, data->path(), {}, {}}); });
        scan(other);
        ASSERT_TRUE(wait_for_volume(scan::WarmupState::Ready)) << "the warm-up enumerated the volume";
        scan(photos, fifo);
        line = scan_line(photos);
        if (line.find(i18n::tr("fastIndex.volumeChanged")) == std::string::npos) break;
    }
    EXPECT_NE(line.find("enumeration_source: \"ntfs_candidates\""), std::string::npos) << line;
    stop_scanner();
    std::string counts;
    std::vector<std::string> stored;
    for (const auto& row : media_rows(data->path()))
        if (row.rfind("'" + photos, 0) == 0) stored.push_back(row);
    EXPECT_EQ(stored, walked_rows(photos, &counts));
    EXPECT_EQ(counts, "folders: 4, files: 1") << "the root, 2024, docs and empty, and the one photo";
    EXPECT_NE(line.find(counts), std::string::npos) << line;
    EXPECT_EQ(fast_index_status_snapshot(*state).message, std::nullopt);
}

// On a writable mount, as most users have one, every scan after the warm-up takes a fresh list
// from the helper, also after files and folders were added, renamed and deleted between scans.
// Photos holds more folders than a small root (most of them without media), so it is never
// walked for being small, by either way of counting.
TEST_F(FastIndexScan, AWritableVolumeIsListedAfreshForEveryScan) {
    mount.reset();
    mount.emplace(dir.file("w.img"), dir.file("mnt-w"),
                  std::map<std::string, std::string>{
                      {"/Other/d.jpg", bytes(testing::exif_jpeg("2020:01:02 03:04:05", "Other Cam"))},
                      {"/Photos/2024/a.jpg", bytes(testing::exif_jpeg("2024:05:06 07:08:09", "Cam A", 80, 60))},
                      {"/Photos/2024/Trip/b.JPG", bytes(testing::exif_jpeg("2024:07:01 10:00:00", "Cam B"))},
                      {"/Photos/gone.jpg", bytes(testing::exif_jpeg("2018:01:01 00:00:00", "Old"))}},
                  [](const std::string& mnt) {
                      for (std::uint64_t i = 0; i < scan::kSmallRootMaxFolders; ++i)
                          std::filesystem::create_directories(mnt + "/Photos/albums/" + std::to_string(i));
                  },
                  32, testing::NtfsMount::Access::writable);
    if (!mount->ok()) GTEST_SKIP() << "this machine cannot mount with ntfs-3g";
    other = mount->path() + "/Other";
    photos = mount->path() + "/Photos";
    roots = {{other, RootPolicy::Always}, {photos, RootPolicy::Always}};

    start_scanner([this] { return helper_session_starter({KESTIL_EXECUTABLE, data->path(), {}, {}}); });
    scan(other);
    EXPECT_NE(scan_line(other).find("enumeration_source: \"walk\""), std::string::npos) << scan_line(other);
    ASSERT_TRUE(wait_for_volume(scan::WarmupState::Ready)) << "the warm-up enumerated the volume";
    auto check = [&](const char* when) {
        scan(photos);
        const std::string line = scan_line(photos);
        EXPECT_NE(line.find("enumeration_source: \"ntfs_candidates\""), std::string::npos) << when << ": " << line;
        EXPECT_NE(line.find("fallback_reason: None"), std::string::npos) << when << ": " << line;
        std::string counts;
        std::vector<std::string> stored;
        for (const auto& row : media_rows(data->path()))
            if (row.rfind("'" + photos, 0) == 0) stored.push_back(row);
        EXPECT_EQ(stored, walked_rows(photos, &counts)) << when;
        EXPECT_NE(line.find(counts), std::string::npos) << when << ": " << line << " against the walk's " << counts;
        EXPECT_EQ(fast_index_status_snapshot(*state).message, std::nullopt) << when;
    };
    check("first scan");
    std::filesystem::copy_file(mount->path() + "/Other/d.jpg", photos + "/2024/added.jpg");
    std::filesystem::rename(photos + "/2024/Trip/b.JPG", photos + "/2024/renamed.jpg");
    std::filesystem::remove(photos + "/gone.jpg");
    std::filesystem::rename(photos + "/2024/Trip", photos + "/2024/Trip 2");
    std::filesystem::create_directories(photos + "/new folder");
    check("after files and folders were added, renamed and deleted");
}

TEST_F(FastIndexScan, AHelperThatDiesMidListingSendsTheScanBackToTheWalk) {
    // The stand-in answers the warm-up with the one file of Other, then dies inside its next answer.
    const std::string helper = testing::dying_helper(dir.file("helper"), "['" + other + "/d.jpg']");
    start_scanner([this, helper] { return helper_session_starter({helper, data->path(), {}, {}}); });
    scan(other);
    ASSERT_TRUE(wait_for_volume(scan::WarmupState::Ready));

    scan(photos);
    const std::string line = scan_line(photos);
    EXPECT_NE(line.find("enumeration_source: \"walk_fallback\""), std::string::npos) << line;
    const std::string closed = i18n::tr("fastIndex.pipeClosed", {{"error", "Broken pipe (os error 32)"}});
    EXPECT_NE(line.find("fallback_reason: Some(\"" + closed + "\")"),
              std::string::npos)
        << line;
    EXPECT_TRUE(events.wait_for([&](const std::string& l) {
        return l == "fast-index-changed " + i18n::tr("app.scan_regular", {{"reason", closed}});
    }));
    stop_scanner();

    std::vector<std::string> stored;
    for (const auto& row : media_rows(data->path()))
        if (row.rfind("'" + photos, 0) == 0) stored.push_back(row);
    EXPECT_EQ(stored, walked_rows(photos));
    EXPECT_TRUE(wait_for_volume(scan::WarmupState::Failed)) << "the volume is failed for this session";
    auto slot = state->session.lock();
    ASSERT_TRUE(*slot);
    EXPECT_FALSE((*slot)->lock()->get()->helper_live()) << "the dead helper's session is no longer used";
}

}  // namespace
}  // namespace kestil::app
