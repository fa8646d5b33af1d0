// Whole scans over real temporary trees: first scan, unchanged rescan, changes on disk, the user's
// data across rescans, failures in the middle of a scan, cancellation and pause.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "common/i18n.h"
#include "platform/os_error.h"
#include "tests/indexer/scan/scan_fixture.h"

namespace kestil::indexer {
namespace {

using kestil::testing::ScanFixture;
namespace fs = std::filesystem;

// Text joined with append: g++ 12 warns falsely about "literal" + std::string.
std::string cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto p : parts) out.append(p);
    return out;
}

std::int64_t data_version(db::Connection& c) { return *c.query_int("PRAGMA data_version"); }

TEST(ScanDriver, FirstScanStoresEveryMediaFileWithItsMetadata) {
    ScanFixture f;
    f.write_photo("a.jpg", "2021:05:06 07:08:09", "Alpha");
    f.write_photo("trip/b.JPG", "2019:01:02 03:04:05", "Beta");
    f.write_photo("trip/day2/c.jpeg");
    f.write_text("trip/notes.txt", "not media");
    f.write_photo(".cache/d.jpg");  // hidden directory: never entered

    const Stats s = f.scan_ok();
    EXPECT_EQ(s.folders, 3u);
    EXPECT_EQ(s.files, 3u);
    EXPECT_EQ(s.updated, 3u);
    EXPECT_EQ(s.removed, 0u);
    EXPECT_EQ(s.enumeration_source, "walk");
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM media"), 3);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM folder"), 3);
    // Capture time from EXIF as local wall-clock milliseconds, camera and pixel size.
    EXPECT_EQ(f.count("SELECT taken_at FROM media WHERE filename = 'a.jpg'"), 1620284889000);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM media WHERE filename = 'b.JPG' AND camera = 'Beta' AND width = 64 "
                      "AND height = 48 AND mtime = 1600000000 AND mtime_ns = 1600000000000000000"),
              1);
    // Sort keys computed at the end: 9e15 minus the earliest capture time, twenty digits.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM folder WHERE sort_key = printf('%020d', 9000000000000000 - 1546398245000)"),
              1);
}

TEST(ScanDriver, UnchangedRescanWritesNothing) {
    ScanFixture f;
    for (int i = 0; i < 40; ++i) f.write_photo(cat({"d", std::to_string(i % 4), "/p", std::to_string(i), ".jpg"}));
    f.write_text("d0/.ormela-vesk.json", R"({"files": {"p0.jpg": {"rating": 3}}, "version": 1})");
    f.scan_ok();

    auto observer = f.open();
    const auto before = data_version(observer);
    int batches = 0;
    f.hooks().on_batch = [&](const ScanBatchReport&) { ++batches; };
    const Stats again = f.scan_ok();
    EXPECT_EQ(data_version(observer), before) << "an unchanged rescan committed a write";
    EXPECT_EQ(again.updated, 0u);
    EXPECT_EQ(again.removed, 0u);
    EXPECT_EQ(again.sidecars, 0u);
    EXPECT_EQ(again.files, 40u);
    EXPECT_EQ(batches, 0);
}

// The new files of a batch are the page's "scan-file-added"; with detection on the duplicate
// pass announces them (the scan is given no service of its own: the process's is used).
TEST(ScanDriver, NewFilesAreReportedWithDuplicateDetectionOnOrOff) {
    for (bool detect : {false, true}) {
        SCOPED_TRACE(detect ? "detection on" : "detection off");
        ScanFixture f;
        f.write_photo("a.jpg", "2021:05:06 07:08:09");
        f.write_photo("trip/b.jpg", "2022:01:02 03:04:05");
        f.inputs().options.detect_duplicates = detect;
        std::vector<std::string> added;
        f.hooks().on_batch = [&](const ScanBatchReport& r) {
            for (const auto& a : r.added) added.push_back(a.folder_name + "/" + a.filename);
        };
        const Stats s = f.scan_ok();
        EXPECT_EQ(s.updated, 2u);
        std::sort(added.begin(), added.end());
        EXPECT_EQ(added, (std::vector<std::string>{"Photos/a.jpg", "trip/b.jpg"}));
    }
}

TEST(ScanDriver, ChangesOnDiskReachTheLibraryAndUserDataSurvives) {
    ScanFixture f;
    f.write_photo("keep.jpg");
    f.write_photo("change.jpg", "2020:01:01 00:00:00");
    f.write_photo("gone.jpg");
    f.write_photo("old-name.jpg");
    f.write_photo("sub/x.jpg");
    f.scan_ok();
    const auto change_id = f.media_id("change.jpg");
    const auto keep_id = f.media_id("keep.jpg");
    // The user's own data, as the browsing commands would have written it.
    f.exec(cat({"UPDATE media SET star = 1, rating = 4, rotate = 90, edit = '{\"exposure\":1}' WHERE id = ",
                std::to_string(change_id)}));
    f.exec(cat({"INSERT INTO tag (media_id, name) VALUES (", std::to_string(change_id), ", 'holiday')"}));
    f.exec(cat({"UPDATE media SET rating = 2, star = 1 WHERE id = ", std::to_string(keep_id)}));

    f.write_photo("change.jpg", "2022:02:02 02:02:02", "Other", 1700000000);
    fs::remove(f.path("gone.jpg"));
    fs::rename(f.path("old-name.jpg"), f.path("new-name.jpg"));
    f.write_photo("added.jpg");
    fs::remove_all(f.path("sub"));

    const Stats s = f.scan_ok();
    EXPECT_EQ(s.updated, 3u);  // change.jpg, new-name.jpg, added.jpg
    EXPECT_EQ(s.removed, 3u);  // gone.jpg, old-name.jpg, sub/x.jpg
    EXPECT_EQ(f.media_id("change.jpg"), change_id) << "a changed file keeps its row";
    EXPECT_EQ(f.count(cat({"SELECT COUNT(*) FROM media WHERE id = ", std::to_string(change_id),
                           " AND camera = 'Other' AND mtime = 1700000000 AND star = 1 AND rating = 4 AND rotate = 90"
                           " AND edit = '{\"exposure\":1}'"})),
              1);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM tag WHERE name = 'holiday'"), 1);
    EXPECT_EQ(f.count(cat({"SELECT rating FROM media WHERE id = ", std::to_string(keep_id)})), 2);
    EXPECT_EQ(f.media_id("gone.jpg"), -1);
    EXPECT_EQ(f.media_id("old-name.jpg"), -1);
    EXPECT_NE(f.media_id("new-name.jpg"), -1);
    EXPECT_NE(f.media_id("added.jpg"), -1);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM folder WHERE path LIKE '%/sub'"), 0) << "empty folder row dropped";
}

TEST(ScanDriver, SidecarsAreImportedAndDamagedOnesChangeNothing) {
    ScanFixture f;
    f.write_photo("good/a.jpg");
    f.write_photo("good/b.jpg");
    f.write_photo("bad/c.jpg");
    f.write_text("good/.ormela-vesk.json",
                 R"({"files": {"a.jpg": {"rating": 4, "tags": ["a", "b"], "rotate": 450}}, "version": 1})");
    Stats s = f.scan_ok();
    EXPECT_EQ(s.sidecars, 2u);  // both folders got new files
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM media WHERE filename = 'a.jpg' AND star = 1 AND rating = 4 AND "
                      "rotate = 90"),
              1);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM tag"), 2);

    // The user rates c.jpg; then its folder's sidecar turns into something that is not JSON.
    f.exec("UPDATE media SET rating = 5, star = 1 WHERE filename = 'c.jpg'");
    f.write_text("bad/.ormela-vesk.json", "{ not json");
    // And good's sidecar changes too: it must still be imported.
    f.write_text("good/.ormela-vesk.json", R"({"files": {"b.jpg": {"star": true}}, "version": 1})");
    f.set_mtime("good/.ormela-vesk.json", 1700000000);
    s = f.scan_ok();
    EXPECT_EQ(s.failures, 1u);
    EXPECT_EQ(f.count("SELECT rating FROM media WHERE filename = 'c.jpg'"), 5) << "damaged sidecar wiped user data";
    EXPECT_EQ(f.count("SELECT rating FROM media WHERE filename = 'b.jpg'"), 1);
    EXPECT_EQ(f.count("SELECT rating FROM media WHERE filename = 'a.jpg'"), 0);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM tag"), 0);
    // The damaged folder keeps its stored time, so the next scan tries again.
    EXPECT_EQ(f.scan_ok().failures, 1u);

    // A sidecar that vanished applies nothing either.
    fs::remove(f.path("good/.ormela-vesk.json"));
    f.scan_ok();
    EXPECT_EQ(f.count("SELECT rating FROM media WHERE filename = 'b.jpg'"), 1);
}

// A folder whose sidecar is damaged still shows its files: new ones with default user data,
// existing rows keep theirs. The import is tried at every scan, applies once the sidecar reads
// again, and each failed try names the folder.
TEST(ScanDriver, FolderWithADamagedSidecarStillShowsItsFiles) {
    ScanFixture f;
    f.write_photo("bad/a.jpg");
    f.write_photo("bad/b.jpg");
    f.write_photo("good/c.jpg");
    f.write_text("bad/.ormela-vesk.json", R"({"files": {"a.jpg": {"rating": 3, "library_excluded": true}, )");
    Stats s = f.scan_ok();
    EXPECT_NE(f.media_id("bad/a.jpg"), -1) << "a damaged sidecar excludes nothing";
    EXPECT_NE(f.media_id("bad/b.jpg"), -1);
    EXPECT_NE(f.media_id("good/c.jpg"), -1);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM media WHERE rating != 0 OR star != 0"), 0);
    EXPECT_EQ(s.failures, 1u);
    ASSERT_EQ(s.folder_failures.size(), 1u);
    EXPECT_EQ(s.folder_failures[0].kind, FolderFailure::Kind::sidecar);
    EXPECT_EQ(s.folder_failures[0].folder, f.path("bad"));
    EXPECT_NE(s.folder_failures[0].error.find(i18n::tr("sidecar.corrupt_json")), std::string::npos)
        << s.folder_failures[0].error;

    // The user rates b.jpg; a new file arrives; the sidecar is still damaged.
    f.exec("UPDATE media SET rating = 4, star = 1 WHERE filename = 'b.jpg'");
    f.write_photo("bad/new.jpg");
    s = f.scan_ok();
    EXPECT_NE(f.media_id("bad/new.jpg"), -1);
    EXPECT_EQ(f.count("SELECT rating FROM media WHERE filename = 'b.jpg'"), 4) << "damaged sidecar wiped user data";
    EXPECT_EQ(f.count("SELECT rating FROM media WHERE filename = 'new.jpg'"), 0);
    ASSERT_EQ(s.folder_failures.size(), 1u) << "tried again";

    // An unchanged rescan still tries it, and still says so.
    s = f.scan_ok();
    ASSERT_EQ(s.folder_failures.size(), 1u);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM media"), 4);

    // Repaired: its data applies, its exclusion too.
    f.write_text("bad/.ormela-vesk.json",
                 R"({"files": {"a.jpg": {"library_excluded": true}, "b.jpg": {"rating": 4}, "new.jpg": {"rating": 2}}, "version": 1})");
    s = f.scan_ok();
    EXPECT_TRUE(s.folder_failures.empty());
    EXPECT_EQ(s.failures, 0u);
    EXPECT_EQ(f.media_id("bad/a.jpg"), -1);
    EXPECT_EQ(f.count("SELECT rating FROM media WHERE filename = 'b.jpg'"), 4);
    EXPECT_EQ(f.count("SELECT rating FROM media WHERE filename = 'new.jpg'"), 2);
    EXPECT_TRUE(f.scan_ok().folder_failures.empty());
}

// Hostile sidecars neither stop nor exhaust a scan: each folder's files are listed, each folder is
// named as failed, and what a killed sidecar writer left behind is cleared away.
TEST(ScanDriver, HostileSidecarsDoNotStopTheScan) {
    ScanFixture f;
    const char* folders[] = {"deep", "fifo", "zero", "large"};
    for (const char* folder : folders) f.write_photo(std::string(folder) + "/a.jpg");
    f.write_text("deep/.ormela-vesk.json",
                 R"({"files":{"a.jpg":{"rating":2,"x":)" + std::string(50000, '[') + std::string(50000, ']') + "}}}");
    ASSERT_EQ(::mkfifo(f.path("fifo/.ormela-vesk.json").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", f.path("zero/.ormela-vesk.json"));
    f.write_text("large/.ormela-vesk.json", "{}");
    fs::resize_file(f.path("large/.ormela-vesk.json"), std::size_t{200} << 20);
    const std::string left_behind = "deep/.ormela-vesk.json.999999999-1.tmp";
    f.write_text(left_behind, R"({"files":{}})");

    auto pending = std::async(std::launch::async, [&] { return f.scan(); });
    if (pending.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ::close(::open(f.path("fifo/.ormela-vesk.json").c_str(), O_WRONLY | O_NONBLOCK));
        FAIL() << "the scan blocked";
    }
    auto scanned = pending.get();
    ASSERT_TRUE(scanned) << scanned.error().display();
    for (const char* folder : folders) EXPECT_NE(f.media_id(std::string(folder) + "/a.jpg"), -1) << folder;
    std::vector<std::string> failed;
    for (const auto& failure : scanned->folder_failures) {
        EXPECT_EQ(failure.kind, FolderFailure::Kind::sidecar);
        failed.push_back(failure.folder);
    }
    std::sort(failed.begin(), failed.end());
    EXPECT_EQ(failed, (std::vector<std::string>{f.path("deep"), f.path("fifo"), f.path("large"), f.path("zero")}));
    EXPECT_FALSE(fs::exists(f.path(left_behind)));
}

TEST(ScanDriver, FilesExcludedInTheSidecarAreNotStored) {
    ScanFixture f;
    f.write_photo("a.jpg");
    f.write_photo("b.jpg");
    f.write_text(".ormela-vesk.json", R"({"files": {"b.jpg": {"library_excluded": true}}, "version": 1})");
    const Stats s = f.scan_ok();
    EXPECT_EQ(s.files, 1u);
    EXPECT_EQ(f.media_id("b.jpg"), -1);
    EXPECT_NE(f.media_id("a.jpg"), -1);
}

struct MidScanFailure {
    const char* name;
    int error;
    bool reported;  // a folder that cannot be read is named; one that vanished is not
};

class ScanDriverSubtreeFailure : public ::testing::TestWithParam<MidScanFailure> {};

// A folder that cannot be read, or that vanishes while the walk runs, never loses its rows, and
// the scan goes on with everything else.
TEST_P(ScanDriverSubtreeFailure, KeepsTheRowsOfTheSubtree) {
    ScanFixture f;
    f.write_photo("top.jpg");
    f.write_photo("drive/a.jpg");
    f.write_photo("drive/deeper/b.jpg");
    f.scan_ok();
    ASSERT_EQ(f.count("SELECT COUNT(*) FROM media"), 3);

    const std::string failing = f.path("drive");
    const int error = GetParam().error;
    f.seams().walk.dir_open_fault = [&](const std::string& dir) { return dir == failing ? error : 0; };
    f.write_photo("later.jpg");
    auto r = f.scan();
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM media"), 4) << "the rest of the root was stored";
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM folder"), 3);
    EXPECT_EQ(r->removed, 0u);
    EXPECT_EQ(r->failures, GetParam().reported ? 1u : 0u);
    ASSERT_EQ(r->folder_failures.size(), GetParam().reported ? 1u : 0u);
    if (GetParam().reported) {
        EXPECT_EQ(r->folder_failures[0].kind, FolderFailure::Kind::unreadable);
        EXPECT_EQ(r->folder_failures[0].folder, failing);
        EXPECT_EQ(r->folder_failures[0].error, platform::os_error_text(error));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ScanDriverSubtreeFailure,
                         ::testing::Values(MidScanFailure{"io_error", EIO, true},
                                           MidScanFailure{"access_denied", EACCES, true},
                                           MidScanFailure{"vanished", ENOENT, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// One unreadable directory at the top of a drive (a root-owned lost+found) costs nothing else:
// every other photo is stored at the first scan and at every rescan.
TEST(ScanDriver, UnreadableFolderIsSkippedAndEverythingElseStored) {
    ScanFixture f;
    for (int i = 0; i < 50; ++i) f.write_photo(cat({"d", std::to_string(i % 5), "/p", std::to_string(i), ".jpg"}));
    f.write_photo("lost+found/x.jpg");
    const std::string failing = f.path("lost+found");
    f.seams().walk.dir_open_fault = [&](const std::string& dir) { return dir == failing ? EACCES : 0; };
    for (int scan = 0; scan < 2; ++scan) {
        SCOPED_TRACE(scan == 0 ? "first scan" : "rescan");
        auto r = f.scan();
        ASSERT_TRUE(r.ok()) << r.error().display();
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM media"), 50);
        EXPECT_EQ(f.media_id("x.jpg"), -1);
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM folder WHERE path LIKE '%lost+found'"), 0);
        ASSERT_EQ(r->folder_failures.size(), 1u);
        EXPECT_EQ(r->folder_failures[0].folder, failing);
    }
}

// A name that is not UTF-8 cannot be stored faithfully: it is left out, counted as a failure and
// its folder named, at every scan, while everything else is stored.
TEST(ScanDriver, NamesThatAreNotUtf8AreFailuresNamedByFolder) {
    ScanFixture f;
    f.write_photo("trip/good.jpg");
    f.write_photo("trip/caf\xe9.jpg");
    f.write_photo("trip/day\xff/inner.jpg");
    for (int scan = 0; scan < 2; ++scan) {
        SCOPED_TRACE(scan == 0 ? "first scan" : "rescan");
        const Stats s = f.scan_ok();
        EXPECT_NE(f.media_id("trip/good.jpg"), -1);
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM media"), 1);
        EXPECT_EQ(s.failures, 2u);
        ASSERT_EQ(s.folder_failures.size(), 1u);
        EXPECT_EQ(s.folder_failures[0].kind, FolderFailure::Kind::non_utf8_names);
        EXPECT_EQ(s.folder_failures[0].folder, f.path("trip"));
        const std::string& names = s.folder_failures[0].error;
        EXPECT_TRUE(names == "caf\\xE9.jpg, day\\xFF" || names == "day\\xFF, caf\\xE9.jpg") << names;
    }
}

TEST(ScanDriver, RootThatGoesAwayAfterTheWalkKeepsItsRows) {
    ScanFixture f;
    f.write_photo("a.jpg");
    f.write_photo("sub/b.jpg");
    f.scan_ok();
    // The drive is unmounted after the listing: the root path is then an empty directory.
    f.seams().after_enumeration = [&] {
        fs::rename(f.root(), f.root() + ".away");
        fs::create_directory(f.root());
    };
    auto r = f.scan();
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().display().find("scan root became unavailable: " + f.root()), std::string::npos);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM media"), 2);

    // Root deleted outright.
    fs::remove_all(f.root());
    f.seams().after_enumeration = nullptr;
    r = f.scan();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "folder not found: " + f.root());
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM media"), 2);
}

TEST(ScanDriver, CancellationStopsPromptlyAndLeavesConsistentRows) {
    ScanFixture f;
    for (int i = 0; i < 300; ++i) f.write_photo(cat({"p", std::to_string(i), ".jpg"}));
    int batches = 0;
    f.hooks().on_batch = [&](const ScanBatchReport&) {
        if (++batches == 1) f.control().cancel_flag->store(true);
    };
    auto r = f.scan();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is_cancelled());
    EXPECT_EQ(batches, 1) << "work went on after the cancellation";
    const auto stored = f.count("SELECT COUNT(*) FROM media");
    EXPECT_GT(stored, 0);
    EXPECT_LT(stored, 300);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM media WHERE folder_id NOT IN (SELECT id FROM folder)"), 0);

    // The next scan picks up the rest.
    f.hooks().on_batch = nullptr;
    f.control().cancel_flag->store(false);
    const Stats s = f.scan_ok();
    EXPECT_EQ(s.updated, static_cast<std::uint64_t>(300 - stored));
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM media"), 300);
}

TEST(ScanDriver, PausedImportParksTheScanUntilResumed) {
    ScanFixture f;
    f.write_photo("a.jpg");
    auto gate = std::make_shared<WorkerPauseGate>();
    f.control().pause_gate = gate;
    gate->set_import_paused(true);
    std::atomic<bool> finished{false};
    ScanResult<Stats> result = err(ScanError::failure("not run"));
    std::thread t([&] {
        result = f.scan();
        finished = true;
    });
    while (!gate->parked()) std::this_thread::yield();
    EXPECT_FALSE(finished.load());
    gate->set_import_paused(false);
    t.join();
    ASSERT_TRUE(result.ok()) << result.error().display();
    EXPECT_FALSE(gate->parked());
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM media"), 1);

    // A shutdown while parked ends the scan as cancelled.
    gate->set_import_paused(true);
    std::thread t2([&] { result = f.scan(); });
    while (!gate->parked()) std::this_thread::yield();
    gate->request_stop();
    t2.join();
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().is_cancelled());
}

TEST(ScanDriver, NestedRootsAndSwitchedOffFormatsAreLeftAlone) {
    ScanFixture f;
    f.write_photo("a.jpg");
    f.write_photo("phone/b.jpg");
    f.write_bytes("c.png", {0x89, 'P', 'N', 'G'});
    f.scan_ok();
    ASSERT_EQ(f.count("SELECT COUNT(*) FROM media"), 3);

    // phone becomes a root of its own (excluded even): the outer scan neither walks nor removes it.
    f.inputs().roots.push_back(roots::RootSetting{f.path("phone"), roots::RootPolicy::Excluded});
    // PNG switched off: its row stays while its folder exists.
    f.inputs().options.enabled_extensions = {"jpg"};
    const Stats s = f.scan_ok();
    EXPECT_EQ(s.removed, 0u);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM media"), 3);
}

TEST(ScanDriver, ScanOfAChangedSubdirectoryTouchesOnlyIt) {
    ScanFixture f;
    f.write_photo("a.jpg");
    f.write_photo("sub/b.jpg");
    f.scan_ok();
    fs::remove(f.path("a.jpg"));
    f.write_photo("sub/c.jpg");
    const Stats s = *f.scan(f.path("sub"));
    EXPECT_EQ(s.updated, 1u);
    EXPECT_EQ(s.removed, 0u);
    EXPECT_NE(f.media_id("a.jpg"), -1) << "outside the scanned directory";
}

// Two scans of the same tree never run at once: the second waits for the scan lock, then finds
// everything stored and writes nothing.
TEST(ScanDriver, ConcurrentScansOfOneTreeRunOneAfterTheOther) {
    ScanFixture f;
    for (int i = 0; i < 50; ++i) f.write_photo(cat({"p", std::to_string(i), ".jpg"}));
    std::atomic<bool> in_first{false}, release{false}, second_done{false};
    std::atomic<int> second_batches{0};
    std::thread::id first_thread;
    f.hooks().on_batch = [&](const ScanBatchReport&) {
        if (std::this_thread::get_id() == first_thread) {
            in_first = true;
            while (!release) std::this_thread::yield();
        } else {
            ++second_batches;
        }
    };
    std::optional<indexer::ScanResult<Stats>> a, b;
    std::thread t1([&] {
        first_thread = std::this_thread::get_id();
        a = f.scan();
    });
    while (!in_first) std::this_thread::yield();
    std::thread t2([&] {
        b = f.scan();
        second_done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(second_done) << "the second scan ran while the first held the scan lock";
    EXPECT_EQ(second_batches, 0);
    release = true;
    t1.join();
    t2.join();
    ASSERT_TRUE(a && *a) << (a && !*a ? a->error().display() : "");
    ASSERT_TRUE(b && *b) << (b && !*b ? b->error().display() : "");
    EXPECT_EQ((*a)->updated, 50u);
    EXPECT_EQ((*b)->updated, 0u);
    EXPECT_EQ(second_batches, 0);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM media"), 50);
}

TEST(ScanDriver, WaitingScanGivesUpWhenCancelled) {
    ScanFixture first, second;
    for (int i = 0; i < 50; ++i) first.write_photo(cat({"p", std::to_string(i), ".jpg"}));
    std::atomic<bool> in_first{false}, release{false};
    first.hooks().on_batch = [&](const ScanBatchReport&) {
        in_first = true;
        while (!release) std::this_thread::yield();
    };
    std::thread t([&] { (void)first.scan(); });
    while (!in_first) std::this_thread::yield();
    second.control().cancel_flag->store(true);
    auto r = second.scan();
    release = true;
    t.join();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is_cancelled());
}

TEST(ScanDriver, EmptyLibraryDropsStaleThumbnails) {
    ScanFixture f;
    {
        auto t = db::open_thumb_cache_db(f.paths().thumbs_db);
        ASSERT_TRUE(t->exec("INSERT INTO thumb (media_id, rev, data) VALUES (7, 2, x'00')").ok());
    }
    f.scan_ok();
    EXPECT_EQ(f.thumbs_count("SELECT COUNT(*) FROM thumb"), 0);
}


// A file whose content cannot be read as what its name says is still a library item: it is stored
// with default metadata and the batch around it goes on.
TEST(ScanDriver, FilesThatCannotBeParsedAreStoredWithDefaultMetadata) {
    ScanFixture f;
    f.write_photo("good.jpg", "2021:05:06 07:08:09", "Alpha");
    auto truncated = kestil::testing::exif_jpeg("2021:05:06 07:08:09", "Beta");
    truncated.resize(24);
    f.write_bytes("truncated.jpg", truncated);
    f.write_bytes("empty.jpg", {});
    f.write_bytes("noise.jpg", std::vector<std::uint8_t>(4096, 0x5a));
    f.write_bytes("noise.mp4", std::vector<std::uint8_t>(4096, 0xa5));
    f.write_photo("zz_after.jpg", "2020:01:01 00:00:00", "Gamma");

    const Stats s = f.scan_ok();
    EXPECT_EQ(s.updated, 6u);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM media"), 6);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM media WHERE camera IS NOT NULL"), 2);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM media WHERE filename = 'zz_after.jpg' AND camera = 'Gamma'"), 1);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM media WHERE filename = 'noise.mp4' AND kind = 1"), 1);
    // Nothing to read again: the next scan finds every row as the disk has it.
    EXPECT_EQ(f.scan_ok().updated, 0u);
}

// A database failure while a batch is stored ends the scan with that error; none of that batch's
// rows are stored, the batches before it stay, and the next scan stores the rest.
TEST(ScanDriver, AFailedBatchStoresNoneOfItsRowsAndTheNextScanCompletesTheLibrary) {
    ScanFixture f;
    for (int i = 0; i < 300; ++i) {
        char rel[32];
        std::snprintf(rel, sizeof rel, "a/p%03d.jpg", i);
        f.write_photo(rel);
    }
    f.write_photo("b/aa.jpg");
    f.write_photo("b/zz.jpg");
    // The listing order is the file system's, so the failure is tied to a row count, not a name:
    // the batch that would hold the 200th row fails.
    f.exec("CREATE TRIGGER injected_failure BEFORE INSERT ON media WHEN (SELECT COUNT(*) FROM media) >= 199 "
           "BEGIN SELECT RAISE(ABORT, 'injected failure'); END");

    std::uint64_t reported = 0;
    f.hooks().on_batch = [&](const ScanBatchReport& r) { reported += r.ids.size(); };
    auto failed = f.scan();
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().display().find("injected failure"), std::string::npos) << failed.error().display();
    const auto stored = f.count("SELECT COUNT(*) FROM media");
    EXPECT_GT(stored, 0) << "the batches before the failing one were undone";
    EXPECT_LT(stored, 199) << "the failing batch was stored in part";
    EXPECT_EQ(static_cast<std::uint64_t>(stored), reported) << "a stored batch went unreported or a batch was partial";

    std::int64_t kept = 0;
    std::string kept_name;
    {  // read and let go, so no read transaction stays open across the next scan
        auto c = f.open();
        auto first = c.prepare("SELECT id, filename FROM media ORDER BY id LIMIT 1");
        ASSERT_EQ(*first->step(), db::Step::Row);
        kept = first->column_int(0);
        kept_name = first->column_text(1);
    }
    f.exec("UPDATE media SET rating = 4 WHERE id = " + std::to_string(kept));
    f.exec("DROP TRIGGER injected_failure");
    f.hooks().on_batch = nullptr;
    f.scan_ok();
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM media"), 302);
    EXPECT_EQ(f.count("SELECT id FROM media WHERE filename = '" + kept_name + "'"), kept);
    EXPECT_EQ(f.count("SELECT rating FROM media WHERE id = " + std::to_string(kept)), 4);
}

}  // namespace
}  // namespace kestil::indexer
