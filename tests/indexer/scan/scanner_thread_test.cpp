// The scanner thread with a fake root scanner, a fake watch list and a fake clock: the events of
// root scans and directory rescans in order, failures, the one-time bookkeeping, the watch list,
// the thumbnail requests, the after-work, and a prompt stop in the middle of a scan.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "common/i18n.h"
#include "fake_fast_index.h"
#include "indexer/scan/scanner_thread.h"
#include "tests/support/scan_events_recorder.h"
#include "tests/support/temp_dir.h"

namespace kestil::scan {
namespace {

using namespace std::chrono_literals;
using roots::RootPolicy;
using roots::RootSetting;
using Lines = std::vector<std::string>;

// Runs scanner_thread_main on its own thread and replaces what surrounds it: Harness supplies the
// scan function, the root list, the clock and the hooks, FakeWatch stands in for the watch list,
// and a recorder collects the events. A test sets up the harness, starts the thread, sends
// messages and compares the events, jobs and counters left behind. The logs the thread writes are
// guarded by a mutex while it runs; after the join they are read without one. Tests that change
// the setup midway first wait for an event that proves the earlier messages were handled.
class FakeWatch : public watch::WatchTargets {
public:
    // A refused root returns before the log line, so log holds successful watches only.
    Status watch(const std::string& root) override {
        std::lock_guard l(mutex);
        if (root == fail_on) return err("cannot watch " + root + ": No space left on device (os error 28)");
        log.push_back("watch " + root);
        return {};
    }
    Status unwatch(const std::string& root) override {
        std::lock_guard l(mutex);
        log.push_back("unwatch " + root);
        return {};
    }
    // The scanner thread writes log while a test may be reading it.
    std::mutex mutex;
    Lines log;
    std::string fail_on;
};

using ScanFn = std::function<RootScanResult(const RootScanJob&, const BatchCallback&)>;

// One scanner thread; run() sends the messages, then Stop, and waits for the thread.
struct Harness {
    // Declared first: the journal path in requests is built from it.
    testing::TempDir dir;
    testing::ScanEventsRecorder events;
    FakeWatch watcher;
    std::vector<RootSetting> roots;
    bool roots_fail = false;
    std::atomic<bool> stop{false};
    std::atomic<bool> scan_active{false};
    std::atomic<int> bumps{0};
    PoisonMutex<std::vector<std::string>> extensions{std::vector<std::string>{"jpg", "mp4"}};
    std::atomic<bool> duplicates{true};
    ScanRequestState requests{dir.file("once-scans.json"), {}};
    std::unique_ptr<FastIndexAccess> fast_index = std::make_unique<NoFastIndex>();
    // Milliseconds on the fake clock. It moves only through advance(), so the time within a scan
    // is exactly what the test gives.
    std::atomic<std::int64_t> now_ms{0};
    std::mutex mutex;
    Lines diagnostics;
    std::vector<RootScanJob> jobs;
    std::vector<std::int64_t> early_thumbnails;
    int enqueue_all_calls = 0;
    std::atomic<bool> detection{false}, stopped_by_user{false}, rescan_requested{false};
    int face_runs = 0;
    // Copied into the context by start(), so a test has to fill it in before the thread runs.
    // Enqueue hooks left empty get recording ones.
    ThumbnailHooks thumbnails;
    // By default a scan succeeds at once, with no batch and nothing changed.
    ScanFn scan = [](const RootScanJob&, const BatchCallback&) -> RootScanResult { return ScanTotals{}; };

    ScannerSender tx;
    std::thread thread;

    void advance(std::chrono::milliseconds d) { now_ms += d.count(); }

    // The context mostly points into this object, which therefore has to stay alive and in place
    // until the thread is joined.
    void start() {
        auto [t, rx] = make_scanner_channel();
        tx = std::move(t);
        ScannerContext ctx;
        ctx.paths = data_paths(dir.path());
        ctx.scanner = &root_scanner;
        ctx.events = &events;
        ctx.watcher = &watcher;
        ctx.stop = &stop;
        ctx.scan_active = &scan_active;
        ctx.bump_pause_revision = [this] { ++bumps; };
        ctx.enabled_extensions = &extensions;
        ctx.detect_duplicates = &duplicates;
        ctx.scan_requests = &requests;
        ctx.fast_index = fast_index.get();
        ctx.thumbnails = thumbnails;
        if (!ctx.thumbnails.enqueue) {
            ctx.thumbnails.enqueue = [this](const std::vector<std::int64_t>& ids) -> Status {
                std::lock_guard l(mutex);
                early_thumbnails.insert(early_thumbnails.end(), ids.begin(), ids.end());
                return {};
            };
        }
        if (!ctx.thumbnails.enqueue_all) {
            ctx.thumbnails.enqueue_all = [this]() -> Status {
                std::lock_guard l(mutex);
                ++enqueue_all_calls;
                return {};
            };
        }
        ctx.faces = FaceRunHooks{&detection, &stopped_by_user, &rescan_requested, [this] {
                                     std::lock_guard l(mutex);
                                     ++face_runs;
                                 }};
        // Reads the current value of roots on each call, so a test can change the root list
        // between two messages.
        ctx.load_roots = [this](const DataPaths&) -> Result<std::vector<RootSetting>> {
            if (roots_fail) return err("roots.json is unreadable");
            return roots;
        };
        ctx.diagnostic = [this](const std::string& line) {
            std::lock_guard l(mutex);
            diagnostics.push_back(line);
        };
        ctx.clock = [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now_ms.load())); };
        thread = std::thread(scanner_thread_main, std::move(rx), std::move(ctx));
    }

    // Stop is queued last, so the messages before it are handled before the thread ends. After the
    // join the logs can be read without a lock.
    void run(std::vector<ScannerMessage> messages) {
        start();
        for (auto& m : messages) (void)tx.send(std::move(m));
        (void)tx.send(Stop{});
        thread.join();
    }

    // Reached with a running thread when an ASSERT left the test early. The flag ends a scan that
    // watches it, and Stop wakes a thread that is waiting for a message; without the join,
    // destroying the std::thread would end the program.
    ~Harness() {
        if (thread.joinable()) {
            stop = true;
            (void)tx.send(Stop{});
            thread.join();
        }
    }

    // The job is logged before the scan runs, so failed scans are counted too. The inner block
    // releases the mutex first, because the thumbnail hooks lock the same one and a scan's batches
    // reach them.
    FunctionRootScanner root_scanner{[this](const RootScanJob& job, const BatchCallback& cb) {
        {
            std::lock_guard l(mutex);
            jobs.push_back(job);
        }
        return scan(job, cb);
    }};
};

// The expected texts are mostly English and the locale is process-wide, so it is set before each
// test. TearDown leaves ja for whatever runs next.
class ScannerThread : public ::testing::Test {
protected:
    void SetUp() override { (void)i18n::set_locale("en"); }
    void TearDown() override { (void)i18n::set_locale("ja"); }
};

// The event that opens a root scan, sent before any batch has reported a total.
const char* kEmpty = "scan-progress {\"root\":\"/lib/a\",\"done\":0,\"total\":0,\"finished\":false,\"error\":null}";

// Totals of a scan of one folder in which each file found was also stored, so files equals
// updated.
ScanTotals stats(std::uint64_t updated, std::uint64_t removed = 0, std::uint64_t sidecars = 0) {
    ScanTotals t;
    t.folders = 1;
    t.files = updated;
    t.updated = updated;
    t.removed = removed;
    t.sidecars = sidecars;
    t.enumeration_source = "walk";
    return t;
}

// The fake clock stands at 50 ms for the first batch, too early for scan-file-added. At 350 ms the
// second batch sends one, naming only its last file but counting all 3 so far. The third batch
// comes 0 ms later and is held back; its file four.jpg appears in the closing scan-file-added,
// with the count 4 and finished true.
TEST_F(ScannerThread, RootScanSendsItsEventsInOrderAndRefreshesTheWatchList) {
    Harness h;
    h.roots = {{"/lib/a", RootPolicy::Always}, {"/lib/a/inner", RootPolicy::Always}, {"/lib/b", RootPolicy::Once},
               {"/lib/c", RootPolicy::Always}};
    h.scan = [&h](const RootScanJob&, const BatchCallback& cb) -> RootScanResult {
        h.advance(50ms);  // inside the first 200 ms: no per-batch file-added yet
        cb(BatchProgress{{{"a", "one.jpg", 1}}, {1}, 1, 3});
        h.advance(300ms);
        cb(BatchProgress{{{"a", "two.jpg", 2}, {"a", "three.jpg", 3}}, {2, 3}, 3, 3});
        cb(BatchProgress{{{"a", "four.jpg", 4}}, {4}, 4, 4});  // within 200 ms of the last one
        return stats(4);
    };
    h.run({ScanRoot{"/lib/a", RootPolicy::Always}});

    EXPECT_EQ(h.events.lines(),
              (Lines{kEmpty,
                     R"(scan-progress {"root":"/lib/a","done":1,"total":3,"finished":false,"error":null})",
                     R"(scan-progress {"root":"/lib/a","done":3,"total":3,"finished":false,"error":null})",
                     R"(scan-file-added {"root":"/lib/a","folder_name":"a","filename":"three.jpg","media_id":3,"added_count":3,"finished":false,"failed":false,"error":null})",
                     R"(scan-progress {"root":"/lib/a","done":4,"total":4,"finished":false,"error":null})",
                     "fast-index-changed -",
                     R"(scan-file-added {"root":"/lib/a","folder_name":"a","filename":"four.jpg","media_id":4,"added_count":4,"finished":true,"failed":false,"error":null})",
                     R"(scan-progress {"root":"/lib/a","done":4,"total":4,"finished":true,"error":null})"}));
    // /lib/a/inner is covered by the watch on /lib/a and /lib/b is a one-time root, so two watches
    // remain.
    EXPECT_EQ(h.watcher.log, (Lines{"watch /lib/a", "watch /lib/c"}));
    ASSERT_EQ(h.jobs.size(), 1u);
    EXPECT_EQ(h.jobs[0].root, "/lib/a");
    EXPECT_FALSE(h.jobs[0].candidates);
    EXPECT_TRUE(h.jobs[0].detect_duplicates);
    EXPECT_EQ(h.jobs[0].enabled_extensions, (std::vector<std::string>{"jpg", "mp4"}));
    // The job gets the address of the shared stop flag, which is how a shutdown reaches a running
    // scan.
    EXPECT_EQ(h.jobs[0].cancel, &h.stop);
    EXPECT_EQ(h.early_thumbnails, (std::vector<std::int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(h.bumps, 4);  // one per batch, one at the end
    EXPECT_EQ(h.enqueue_all_calls, 1);
    EXPECT_FALSE(h.scan_active);
    ASSERT_EQ(h.diagnostics.size(), 1u);
    EXPECT_EQ(h.diagnostics[0].rfind("[scan] /lib/a: Stats { folders: 1, files: 4, updated: 4, ", 0), 0u)
        << h.diagnostics[0];
}

// The error is announced through one notice: scan-failure when no file was added, otherwise the
// closing scan-file-added with failed set. The final progress carries the error in both cases and
// falls back to 0 of 0, even after 1 of 1 was reported.
TEST_F(ScannerThread, FailedRootScanReportsOnceThroughTheRightEvent) {
    struct Case {
        const char* name;
        bool added_before_failing;
        Lines expected;
    };
    const std::vector<Case> cases = {
        {"nothing added: scan-failure", false,
         {kEmpty, "fast-index-changed -", "scan-failure scan /lib/a | Scan failed: disk vanished",
          R"(scan-progress {"root":"/lib/a","done":0,"total":0,"finished":true,"error":"Scan failed: disk vanished"})"}},
        {"files added: a failed final scan-file-added instead", true,
         {kEmpty, R"(scan-progress {"root":"/lib/a","done":1,"total":1,"finished":false,"error":null})",
          "fast-index-changed -",
          R"(scan-file-added {"root":"/lib/a","folder_name":"a","filename":"x.jpg","media_id":9,"added_count":1,"finished":true,"failed":true,"error":"Scan failed: disk vanished"})",
          R"(scan-progress {"root":"/lib/a","done":0,"total":0,"finished":true,"error":"Scan failed: disk vanished"})"}},
    };
    for (const auto& c : cases) {
        Harness h;
        h.roots = {{"/lib/a", RootPolicy::Always}};
        const bool add = c.added_before_failing;
        h.scan = [add](const RootScanJob&, const BatchCallback& cb) -> RootScanResult {
            if (add) cb(BatchProgress{{{"a", "x.jpg", 9}}, {9}, 1, 1});
            return err("disk vanished");
        };
        h.run({ScanRoot{"/lib/a", RootPolicy::Always}});
        EXPECT_EQ(h.events.lines(), c.expected) << c.name;
        EXPECT_TRUE(h.watcher.log.empty()) << c.name;  // only a successful scan refreshes the watch list
        EXPECT_EQ(h.diagnostics, Lines{"[scan] /lib/a: Scan failed: disk vanished"}) << c.name;
        // A failed scan may have stored files before it stopped, so the after-work still runs.
        EXPECT_EQ(h.enqueue_all_calls, 1) << c.name;
    }
}

// A root whose disk is away fails like any scan, but the watch list is still brought up to date:
// the folder the disk was mounted on is watched, so that its return is seen while the program runs.
TEST_F(ScannerThread, ARootWhoseDiskIsAwayIsStillWatched) {
    for (auto policy : {RootPolicy::Always, RootPolicy::Once}) {
        Harness h;
        h.roots = {{"/lib/a", RootPolicy::Always}, {"/lib/b", RootPolicy::Always}};
        h.scan = [](const RootScanJob& job, const BatchCallback&) -> RootScanResult {
            // The true marks the error as a missing disk; it separates this case from an ordinary
            // failure, which leaves the watch list alone.
            return err(RootScanError("The disk holding " + job.root + " is not connected", true));
        };
        h.run({ScanRoot{"/lib/a", policy}});
        const std::string message = "Scan failed: The disk holding /lib/a is not connected";
        EXPECT_EQ(h.events.lines(),
                  (Lines{kEmpty, "fast-index-changed -", "scan-failure scan /lib/a | " + message,
                         R"(scan-progress {"root":"/lib/a","done":0,"total":0,"finished":true,"error":")" + message +
                             R"("})"}));
        EXPECT_EQ(h.diagnostics, Lines{"[scan] /lib/a: " + message});
        if (policy == RootPolicy::Always) {
            EXPECT_EQ(h.watcher.log, (Lines{"watch /lib/a", "watch /lib/b"}));
        } else {
            EXPECT_TRUE(h.watcher.log.empty()) << "a once scan does not touch the watch list";
        }
    }
}

// A changed directory rescanned while its disk is away fails like any rescan; rescanned without
// error once the disk is back, the page's waiting notices about it are taken back, even when the
// rescan changed nothing and so sends no event.
TEST_F(ScannerThread, ARescanThatSucceedsTakesBackTheNoticesWithinIt) {
    Harness h;
    h.roots = {{"/lib/a", RootPolicy::Always}};
    // Set by the test thread and read by the scanner thread inside the scan.
    std::atomic<bool> back{false};
    h.scan = [&back](const RootScanJob& job, const BatchCallback&) -> RootScanResult {
        if (!back) return err(RootScanError("The disk holding " + job.root + " is not connected", true));
        return stats(0);
    };
    h.start();
    (void)h.tx.send(ChangedPaths{{"/lib/a"}});
    // Waits until the first rescan has failed. Setting back earlier could let that rescan succeed,
    // and there would be no notice to take back.
    ASSERT_TRUE(h.events.wait_for([](const std::string& l) { return l.rfind("scan-failure scan /lib/a", 0) == 0; }));
    back = true;
    (void)h.tx.send(ChangedPaths{{"/lib/a"}});
    (void)h.tx.send(Stop{});
    h.thread.join();
    // Two rescans ran, but only the one without an error is reported as succeeded.
    EXPECT_EQ(h.events.rescans_succeeded(), Lines{"/lib/a"});
    EXPECT_EQ(h.events.lines(),
              Lines{"scan-failure scan /lib/a | Scan failed: The disk holding /lib/a is not connected"});
}

// Folders a successful scan left out, or whose sidecar it could not import, are named to the page
// one by one, after the final progress (the page holds notices back while a scan runs).
TEST_F(ScannerThread, FoldersTheScanCouldNotTakeAreNamedAfterItEnds) {
    // Adds three failures of different kinds to a scan that otherwise succeeded; two concern the
    // same folder and must both be reported. The byte that is not UTF-8 is already spelled out in
    // plain characters, so the name can be put in an event.
    auto with_failures = [](ScanTotals t) {
        t.folder_failures = {{indexer::FolderFailure::Kind::unreadable, "/lib/a/lost+found",
                              "Permission denied (os error 13)"},
                             {indexer::FolderFailure::Kind::sidecar, "/lib/a/trip", "The sidecar JSON is corrupted."},
                             {indexer::FolderFailure::Kind::non_utf8_names, "/lib/a/trip", "caf\\xE9.jpg"}};
        return t;
    };
    const std::string unreadable =
        "scan-failure scan /lib/a/lost+found | Could not read this folder; it was skipped (/lib/a/lost+found): "
        "Permission denied (os error 13)";
    const std::string sidecar =
        "scan-failure scan /lib/a/trip | Could not read the sidecar; ratings, tags and edits were not applied and "
        "are tried again at the next scan (/lib/a/trip): The sidecar JSON is corrupted.";
    const std::string names =
        "scan-failure scan /lib/a/trip | Names in this folder that are not valid UTF-8 were skipped (/lib/a/trip): "
        "caf\\xE9.jpg";
    {
        Harness h;
        h.roots = {{"/lib/a", RootPolicy::Once}};
        h.scan = [&](const RootScanJob&, const BatchCallback&) -> RootScanResult { return with_failures(stats(0)); };
        h.run({ScanRoot{"/lib/a", RootPolicy::Once}});
        EXPECT_EQ(h.events.lines(),
                  (Lines{kEmpty, "fast-index-changed -",
                         R"(scan-progress {"root":"/lib/a","done":0,"total":0,"finished":true,"error":null})",
                         unreadable, sidecar, names}));
    }
    {
        Harness h;
        h.roots = {{"/lib/a", RootPolicy::Always}};
        h.scan = [&](const RootScanJob&, const BatchCallback&) -> RootScanResult { return with_failures(stats(0)); };
        h.run({ChangedPaths{{"/lib/a"}}});
        // A rescan that changed nothing sends no progress and no library-changed, so the notices
        // are the only events.
        EXPECT_EQ(h.events.lines(), (Lines{unreadable, sidecar, names}));
    }
    {
        (void)i18n::set_locale("ja");
        // Only the sentence around the folder and the detail is translated; the path and the file
        // name stay as they are.
        Harness h;
        h.roots = {{"/lib/a", RootPolicy::Always}};
        h.scan = [&](const RootScanJob&, const BatchCallback&) -> RootScanResult { return with_failures(stats(0)); };
        h.run({ChangedPaths{{"/lib/a"}}});
        const Lines lines = h.events.lines();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[2], "scan-failure scan /lib/a/trip | このフォルダには UTF-8 として正しくない名前があるため、"
                            "それらをスキップしました（/lib/a/trip）: caf\\xE9.jpg");
    }
}

// The policy comes with the message; the root list is empty here. Not even the pause revision is
// bumped, so an excluded root leaves no trace.
TEST_F(ScannerThread, ExcludedRootIsNeitherScannedNorAnnounced) {
    Harness h;
    h.run({ScanRoot{"/lib/a", RootPolicy::Excluded}});
    EXPECT_TRUE(h.events.lines().empty());
    EXPECT_TRUE(h.jobs.empty());
    EXPECT_EQ(h.bumps, 0);
    EXPECT_EQ(h.enqueue_all_calls, 0);
}

TEST_F(ScannerThread, OneTimeScanLeavesTheJournalOnlyWhenItSucceeded) {
    for (bool succeed : {true, false}) {
        Harness h;
        const std::string root = h.dir.path();
        // The message goes straight to the thread and not through enqueue_scan_request, so the
        // journal entry and the pending key that call would have made are set by hand.
        ASSERT_TRUE(set_once_scan_journal_entry(h.requests.journal, root, true).ok());
        h.requests.pending_once_scans.lock()->insert(canonical_root_key(root));
        h.scan = [succeed](const RootScanJob&, const BatchCallback&) -> RootScanResult {
            if (!succeed) return err("nope");
            return ScanTotals{};
        };
        h.run({ScanRoot{root, RootPolicy::Once}});
        // The pending key goes in either case, so that a failed root can be requested again.
        EXPECT_TRUE(h.requests.pending_once_scans.lock()->empty()) << succeed;
        EXPECT_EQ(h.requests.journal.keys.lock()->count(canonical_root_key(root)), succeed ? 0u : 1u) << succeed;
        EXPECT_TRUE(h.watcher.log.empty()) << "a once root is never watched";
    }
}

// Only a rescan that changed the library (or failed, not knowing what it did before) is followed
// by the after-work: thumbnails and a face run.
TEST_F(ScannerThread, ChangedPathsRescansOnlyDirectoriesUnderAlwaysRoots) {
    struct Case {
        const char* name;
        ScanFn scan;
        Lines expected;
        bool after_work;
    };
    const std::vector<Case> cases = {
        {"stored files: progress opened by the first batch that reports anything",
         [](const RootScanJob&, const BatchCallback& cb) -> RootScanResult {
             // The empty batch opens no progress. The next one does, with 0 of 2 first and 2 of 2
             // after it; the clock never moves, so the files are announced only in the closing
             // scan-file-added.
             cb(BatchProgress{{}, {}, 0, 0});
             cb(BatchProgress{{{"x", "n.jpg", 5}, {"x", "m.jpg", 6}}, {5, 6}, 2, 2});
             return stats(2);
         },
         {R"(scan-progress {"root":"/lib/a/x","done":0,"total":2,"finished":false,"error":null})",
          R"(scan-progress {"root":"/lib/a/x","done":2,"total":2,"finished":false,"error":null})",
          R"(scan-file-added {"root":"/lib/a/x","folder_name":"x","filename":"m.jpg","media_id":6,"added_count":2,"finished":true,"failed":false,"error":null})",
          R"(scan-progress {"root":"/lib/a/x","done":2,"total":2,"finished":true,"error":null})"},
         true},
        {"only removals: library-changed",
         [](const RootScanJob&, const BatchCallback&) -> RootScanResult { return stats(0, 3); }, {"library-changed"},
         true},
        {"only a sidecar import: library-changed",
         [](const RootScanJob&, const BatchCallback&) -> RootScanResult { return stats(0, 0, 1); },
         {"library-changed"}, true},
        {"nothing changed: silence", [](const RootScanJob&, const BatchCallback&) -> RootScanResult { return stats(0); },
         {}, false},
        {"failure without progress: scan-failure only",
         [](const RootScanJob&, const BatchCallback&) -> RootScanResult { return err("gone"); },
         {"scan-failure scan /lib/a/x | Scan failed: gone"}, true},
    };
    for (const auto& c : cases) {
        Harness h;
        h.detection = true;
        h.roots = {{"/lib/a", RootPolicy::Always}, {"/lib/b", RootPolicy::Once}, {"/lib/a/ex", RootPolicy::Excluded}};
        h.scan = c.scan;
        // Only /lib/a/x qualifies: the second path lies under an excluded root inside /lib/a, the
        // third under a one-time root and the last under no root.
        h.run({ChangedPaths{{"/lib/a/x", "/lib/a/ex/y", "/lib/b/z", "/elsewhere"}}});
        EXPECT_EQ(h.events.lines(), c.expected) << c.name;
        ASSERT_EQ(h.jobs.size(), 1u) << c.name;
        EXPECT_EQ(h.jobs[0].root, "/lib/a/x");
        // One bump comes at the end of the rescan and one with each batch, the empty one included:
        // 1 + 2 = 3 in the case that stores files, 1 in the others, which report no batch.
        // early_thumbnails tells the two apart.
        EXPECT_EQ(h.bumps, static_cast<int>(h.early_thumbnails.empty() ? 1 : 3)) << c.name;
        EXPECT_TRUE(h.watcher.log.empty()) << c.name;
        EXPECT_EQ(h.enqueue_all_calls, c.after_work ? 1 : 0) << c.name;
        EXPECT_EQ(h.face_runs, c.after_work ? 1 : 0) << c.name;
    }
}

// A change in a folder the root's walk never enters (a hidden, "$" or system folder) is not
// rescanned as if it were a root, and a batch left with nothing to rescan wakes nothing at all.
TEST_F(ScannerThread, ChangedPathsTakeUpOnlyFoldersTheWalkOfTheirRootEnters) {
    struct Case {
        const char* name;
        std::vector<std::string> changed;
        Lines jobs;
    };
    // Below the undecodable name the rescan moves up to /lib/a/p, which also covers the /lib/a/p/q
    // of the same message, so one job is left. /lib/.shots is itself a root, so its dot does not
    // count against the folders in it.
    const std::vector<Case> cases = {
        {"hidden, trash and system folders", {"/lib/a/.git/objects/ab", "/lib/a/x/.cache/thumbnails/normal",
                                              "/lib/a/.Trash-1000/files", "/lib/a/$RECYCLE.BIN", "/lib/a/.git"}, {}},
        {"under no always root", {"/lib/b/z", "/elsewhere"}, {}},
        {"nothing", {}, {}},
        {"beside a real change", {"/lib/a/.git/objects", "/lib/a/y"}, {"/lib/a/y"}},
        {"a hidden root of its own is the user's choice", {"/lib/.shots/day"}, {"/lib/.shots/day"}},
        {"below a name that is not UTF-8: from the folder holding it", {"/lib/a/p/bad\xff/c", "/lib/a/p/q"}, {"/lib/a/p"}},
    };
    for (const auto& c : cases) {
        Harness h;
        h.detection = true;
        h.roots = {{"/lib/a", RootPolicy::Always}, {"/lib/b", RootPolicy::Once}, {"/lib/.shots", RootPolicy::Always}};
        // The scan reports one removal each time, so a rescan that runs is sure to send
        // library-changed and start the after-work; silence then means that no rescan ran.
        h.scan = [](const RootScanJob&, const BatchCallback&) -> RootScanResult { return stats(0, 1); };
        h.run({ChangedPaths{c.changed}});
        Lines jobs;
        for (const auto& j : h.jobs) jobs.push_back(j.root);
        EXPECT_EQ(jobs, c.jobs) << c.name;
        const bool woke = !c.jobs.empty();
        EXPECT_EQ(h.events.lines(), woke ? Lines{"library-changed"} : Lines{}) << c.name;
        EXPECT_EQ(h.bumps, woke ? 1 : 0) << c.name;
        EXPECT_EQ(h.enqueue_all_calls, woke ? 1 : 0) << c.name;
        EXPECT_EQ(h.face_runs, woke ? 1 : 0) << c.name;
        EXPECT_TRUE(h.diagnostics.size() == (woke ? 1u : 0u)) << c.name;
    }
}

// The list is reloaded twice while the thread runs. /lib/c/sub is covered by /lib/c and never
// watched by itself. At the second reload /lib/c is in both lists and keeps its watch untouched,
// so only /lib/a and /lib/d appear in the log.
TEST_F(ScannerThread, ReloadRootsKeepsTheWatchListInStep) {
    Harness h;
    h.start();
    h.roots = {{"/lib/a", RootPolicy::Always}, {"/lib/c", RootPolicy::Always}, {"/lib/c/sub", RootPolicy::Always},
               {"/lib/b", RootPolicy::Once}};
    (void)h.tx.send(ReloadRoots{});
    (void)h.tx.send(LibraryChanged{});  // a marker: the reload is done once this is seen
    ASSERT_TRUE(h.events.wait_for([](const std::string& l) { return l == "library-changed"; }));
    {
        // The thread is still running, so the log is read and cleared under its lock.
        std::lock_guard l(h.watcher.mutex);
        EXPECT_EQ(h.watcher.log, (Lines{"watch /lib/a", "watch /lib/c"}));
        h.watcher.log.clear();
    }
    h.roots = {{"/lib/c", RootPolicy::Always}, {"/lib/d", RootPolicy::Always}};
    (void)h.tx.send(ReloadRoots{});
    (void)h.tx.send(Stop{});
    h.thread.join();
    EXPECT_EQ(h.watcher.log, (Lines{"unwatch /lib/a", "watch /lib/d"}));
    // Two reloads and the LibraryChanged marker each end with the after-work.
    EXPECT_EQ(h.enqueue_all_calls, 3);
}

// A folder that cannot be watched is named to the page by itself and leaves the others watched.
TEST_F(ScannerThread, WatchListFailuresAreReportedNeverSilent) {
    struct Case {
        const char* name;
        bool roots_fail;
        std::string fail_on;
        Lines events;
        Lines watch_log;
    };
    const std::vector<Case> cases = {
        {"a folder that cannot be watched", false, "/lib/b",
         {"scan-failure watch /lib/b | Could not update monitored folders: cannot watch /lib/b: No space left on "
          "device (os error 28)"},
         {"watch /lib/a", "watch /lib/c"}},
        // Unreadable roots keep what is watched instead of stopping every watch.
        {"a root list that cannot be read", true, "",
         {"scan-failure watch /lib/a | Could not update monitored folders: could not load the roots: roots.json is "
          "unreadable"},
         {"watch /lib/a"}},
    };
    // The first reload sets up the watch on /lib/a, so each case starts from a working list. The
    // change under test comes only after the marker was seen.
    for (const auto& c : cases) {
        Harness h;
        h.roots = {{"/lib/a", RootPolicy::Always}};
        h.start();
        (void)h.tx.send(ReloadRoots{});
        (void)h.tx.send(LibraryChanged{});
        ASSERT_TRUE(h.events.wait_for([](const std::string& l) { return l == "library-changed"; }));
        h.roots = {{"/lib/a", RootPolicy::Always}, {"/lib/b", RootPolicy::Always}, {"/lib/c", RootPolicy::Always}};
        h.roots_fail = c.roots_fail;
        h.watcher.fail_on = c.fail_on;
        (void)h.tx.send(ReloadRoots{});
        (void)h.tx.send(Stop{});
        h.thread.join();
        Lines events = h.events.lines();
        events.erase(events.begin());  // the marker
        EXPECT_EQ(events, c.events) << c.name;
        // The log still begins with the watch from the first reload. With /lib/b refused, /lib/c
        // after it is watched all the same; with an unreadable list nothing is added or removed.
        EXPECT_EQ(h.watcher.log, c.watch_log) << c.name;
        ASSERT_FALSE(h.diagnostics.empty());
        // The line says what the page is told, in the catalogue's words, after the folder.
        const std::string& sent = c.events.front();
        // Cuts out the folder between the fixed prefix and the bar, which leaves /lib/b in the
        // first case. The + 3 below skips the bar and the blanks on both sides of it.
        const std::string folder = sent.substr(std::string("scan-failure watch ").size(),
                                               sent.find(" | ") - std::string("scan-failure watch ").size());
        EXPECT_EQ(h.diagnostics.back(), "[watch] " + folder + ": " + sent.substr(sent.find(" | ") + 3)) << c.name;
    }
}

// After a root's scan the watch list is brought in step: a root that cannot be watched is named,
// whichever root was scanned, and the roots after it in path order are watched all the same.
TEST_F(ScannerThread, WatchFailureAfterARootScanNamesTheRoot) {
    for (const char* scanned : {"/lib/a", "/lib/b"}) {
        Harness h;
        h.roots = {{"/lib/a", RootPolicy::Always}, {"/lib/b", RootPolicy::Always}};
        h.watcher.fail_on = "/lib/a";
        h.run({ScanRoot{scanned, RootPolicy::Always}});
        Lines events = h.events.lines();
        ASSERT_FALSE(events.empty());
        // The watch list is handled after the scan has sent its final progress, so this notice is
        // the last event.
        EXPECT_EQ(events.back(),
                  "scan-failure watch /lib/a | Could not start monitoring: cannot watch /lib/a: No space left on device "
                  "(os error 28)")
            << scanned;
        EXPECT_EQ(h.watcher.log, Lines{"watch /lib/b"}) << scanned;
    }
}

// A root that went away with its disk is reported by the watcher with its own path, which the
// debouncer places at the nearest folder still there, above every root: the rescan takes up the
// roots below it whose folder is missing, and only those.
TEST_F(ScannerThread, AFolderAboveTheRootsRescansTheRootsBelowItThatAreGone) {
    Harness h;
    const std::string disk = h.dir.path() + "/disk";
    // Only there is created. DCIM is missing and regular, so it is rescanned; once is missing too
    // but is a one-time root, and there still exists.
    std::filesystem::create_directories(disk + "/there");
    h.roots = {{disk + "/DCIM", RootPolicy::Always}, {disk + "/there", RootPolicy::Always},
               {disk + "/once", RootPolicy::Once}};
    // Fails for whichever root it is given, so a wrongly chosen one would show up as an extra job
    // and notice.
    h.scan = [](const RootScanJob& job, const BatchCallback&) -> RootScanResult {
        return err(RootScanError("The disk holding " + job.root + " is not connected", true));
    };
    h.run({ChangedPaths{{disk}}});
    ASSERT_EQ(h.jobs.size(), 1u);
    EXPECT_EQ(h.jobs[0].root, disk + "/DCIM");
    EXPECT_EQ(h.events.lines(), Lines{"scan-failure scan " + disk + "/DCIM | Scan failed: The disk holding " + disk +
                                      "/DCIM is not connected"});
}

TEST_F(ScannerThread, FallbackReasonBecomesTheStatusMessage) {
    Harness h;
    auto fake = std::make_unique<testing::FakeFastIndex>();
    // The harness takes ownership, so this pointer is kept to read the status afterwards; it is
    // valid as long as h holds the object.
    testing::FakeFastIndex* fx = fake.get();
    h.fast_index = std::move(fake);
    h.roots = {{"/lib/a", RootPolicy::Once}};
    h.run({ScanRoot{"/lib/a", RootPolicy::Once}, ScanRoot{"/lib/a", RootPolicy::Once}});
    // First scan: a plain walk while the volume warms up; it leaves the root known as small.
    // Second scan: the small-root reason.
    ASSERT_EQ(h.diagnostics.size(), 2u);
    // The default scan function returns the same empty totals both times, which is why the source
    // is an empty text here. The source and the reason in the second line are therefore filled in
    // around the scan function and not by it.
    EXPECT_NE(h.diagnostics[0].find("enumeration_source: \"\", fallback_reason: None"), std::string::npos)
        << h.diagnostics[0];
    EXPECT_NE(h.diagnostics[1].find("enumeration_source: \"walk_fallback\", fallback_reason: Some(\"This small "
                                    "folder will be checked with a regular scan.\")"),
              std::string::npos)
        << h.diagnostics[1];
    EXPECT_EQ(fx->status, "Checked with a regular scan: This small folder will be checked with a regular scan.");
    Lines events = h.events.lines();
    // The message belongs to the second scan alone, so the event that carries it appears once.
    EXPECT_EQ(std::count(events.begin(), events.end(),
                         "fast-index-changed Checked with a regular scan: This small folder will be checked with a "
                         "regular scan."),
              1);
}

TEST_F(ScannerThread, ThumbnailClearingRequestsAreAnswered) {
    Harness h;
    h.thumbnails.clear_all = []() -> Result<std::uint64_t> { return std::uint64_t{7}; };
    // Three outcomes: folder 1 is cleared without an error; folder 2 is cleared but reports an
    // error, so the requester gets that error while the page still hears which ids are gone;
    // folder 3 is refused outright, which sends a reply and no event.
    h.thumbnails.clear_folder = [](std::int64_t id) -> Result<FolderClearResult> {
        if (id == 1) return FolderClearResult{{10, 11}, std::nullopt, true};
        if (id == 2) return FolderClearResult{{12}, std::string("cleared, not queued"), false};
        return err("indexer.thumbnail_folder_not_registered");
    };
    auto [all_tx, all_rx] = make_reply_channel<ClearCacheReply>();
    auto [f1_tx, f1_rx] = make_reply_channel<ClearFolderReply>();
    auto [f2_tx, f2_rx] = make_reply_channel<ClearFolderReply>();
    auto [f3_tx, f3_rx] = make_reply_channel<ClearFolderReply>();
    // The replies wait in their channels, so they can be read after the thread has ended.
    h.run({ClearThumbnailCache{all_tx}, ClearFolderThumbnails{1, f1_tx}, ClearFolderThumbnails{2, f2_tx},
           ClearFolderThumbnails{3, f3_tx}});

    auto all = all_rx.recv();
    ASSERT_TRUE(all && all->ok());
    EXPECT_EQ(all->value(), 7u);
    auto f1 = f1_rx.recv();
    ASSERT_TRUE(f1 && f1->ok());
    // The count is the number of cleared ids, here 10 and 11.
    EXPECT_EQ(f1->value().count, 2u);
    EXPECT_TRUE(f1->value().pause_requested);
    auto f2 = f2_rx.recv();
    ASSERT_TRUE(f2 && !f2->ok());
    EXPECT_EQ(f2->error(), "cleared, not queued");
    auto f3 = f3_rx.recv();
    ASSERT_TRUE(f3 && !f3->ok());
    EXPECT_EQ(f3->error(), "indexer.thumbnail_folder_not_registered");
    EXPECT_EQ(h.events.lines(), (Lines{"thumbnail-cache-cleared",
                                       R"(thumbnail-folder-cache-cleared {"folder_id":1,"ids":[10,11]})",
                                       R"(thumbnail-folder-cache-cleared {"folder_id":2,"ids":[12]})"}));
    EXPECT_EQ(h.enqueue_all_calls, 1);  // the folder requests skip the after-work
}

TEST_F(ScannerThread, AfterWorkStartsAFaceRunOnlyWhenDetectionIsOnAndNotStoppedByTheUser) {
    struct Case {
        bool detection, stopped;
        int runs;
    };
    // Each of the two messages ends with the after-work, which is why the last case expects 2
    // runs. Detection being off, or a stop by the user, keeps the count at 0 and rescan_requested
    // down.
    for (const Case& c : {Case{false, false, 0}, Case{true, true, 0}, Case{true, false, 2}}) {
        Harness h;
        h.detection = c.detection;
        h.stopped_by_user = c.stopped;
        h.run({LibraryChanged{}, ReloadRoots{}});
        EXPECT_EQ(h.face_runs, c.runs);
        EXPECT_EQ(h.rescan_requested.load(), c.runs > 0);
    }
}

TEST_F(ScannerThread, StopEndsARunningScanPromptly) {
    Harness h;
    // Tells the test that the scan is really running, so the flag is raised in the middle of it
    // and not before it.
    std::promise<void> started;
    h.scan = [&started](const RootScanJob& job, const BatchCallback&) -> RootScanResult {
        started.set_value();
        // A scan that honours its cancel flag between steps.
        while (!job.cancel->load()) std::this_thread::sleep_for(1ms);
        return err("scan cancelled");
    };
    h.roots = {{"/lib/a", RootPolicy::Always}};
    h.start();
    (void)h.tx.send(ScanRoot{"/lib/a", RootPolicy::Always});
    (void)h.tx.send(ScanRoot{"/lib/other", RootPolicy::Always});  // queued behind: must never run
    ASSERT_EQ(started.get_future().wait_for(5s), std::future_status::ready);
    h.stop = true;  // the shutdown raises the flag, then sends Stop
    (void)h.tx.send(Stop{});
    // join() cannot time out, so it runs in a task whose future can be waited for with a limit.
    auto joined = std::async(std::launch::async, [&h] { h.thread.join(); });
    ASSERT_EQ(joined.wait_for(5s), std::future_status::ready);
    // One job means that /lib/other was never started, although it was queued ahead of Stop.
    EXPECT_EQ(h.jobs.size(), 1u);
    EXPECT_EQ(h.enqueue_all_calls, 0);  // no after-work once stopping
    EXPECT_FALSE(h.scan_active);
}

TEST_F(ScannerThread, MessageAfterTheStopFlagIsDroppedAndItsReplyChannelCloses) {
    Harness h;
    h.thumbnails.clear_all = []() -> Result<std::uint64_t> { return std::uint64_t{1}; };
    h.stop = true;
    // The sender is moved into the message below, so dropping the message closes the channel; a
    // copy kept here would leave recv waiting.
    auto [tx, rx] = make_reply_channel<ClearCacheReply>();
    h.start();
    (void)h.tx.send(ClearThumbnailCache{std::move(tx)});
    EXPECT_FALSE(rx.recv().has_value());
    h.thread.join();  // ended by the dropped message, without Stop
    // A cleared cache is announced with thumbnail-cache-cleared, so an empty list shows that the
    // request was not carried out.
    EXPECT_TRUE(h.events.lines().empty());
}

// Compares the whole line, so a renamed, missing or moved field fails here. Numbers never set are
// printed as 0 and an unset reason as None.
TEST(ScanTotalsLine, HasEveryFieldInOrder) {
    ScanTotals t;
    t.folders = 2;
    t.files = 3;
    t.updated = 1;
    t.walk_ms = 12;
    // 2 to the power of 70 is 1180591620717411303424, the text expected below.
    t.total_ms = static_cast<unsigned __int128>(1) << 70;  // wider than 64 bits, written in full
    // The quotes and the newline must come out escaped, so that the diagnostic stays on one line.
    t.enumeration_source = "walk \"x\"\n";
    t.stages.prefetch_limit_bytes = 8388608;
    EXPECT_EQ(indexer::stats_diagnostic(t),
              "Stats { folders: 2, files: 3, updated: 1, removed: 0, quick_thumbs: 0, sidecars: 0, walk_ms: 12, "
              "total_ms: 1180591620717411303424, enumeration_source: \"walk \\\"x\\\"\\n\", fallback_reason: None, stages: StageTimes { "
              "enumerate_wall_ns: 0, file_metadata_task_ns: 0, directory_sort_wall_ns: 0, reconcile_wall_ns: 0, "
              "open_read_task_ns: 0, photo_metadata_parse_task_ns: 0, video_metadata_read_parse_task_ns: 0, "
              "embedded_thumb_task_ns: 0, read_compute_wall_ns: 0, db_batch_write_wall_ns: 0, sidecar_wall_ns: 0, "
              "sort_cleanup_wall_ns: 0, metadata_bytes_read: 0, prefetch_limit_files: 0, prefetch_limit_bytes: "
              "8388608 } }");
    t.fallback_reason = "small";
    EXPECT_NE(indexer::stats_diagnostic(t).find("fallback_reason: Some(\"small\")"), std::string::npos);
}

}  // namespace
}  // namespace kestil::scan
