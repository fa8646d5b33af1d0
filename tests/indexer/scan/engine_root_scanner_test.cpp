// The scanner's jobs through the scan engine: what a job hands the engine (the stored roots,
// the options snapshot, the cancel flag and the pause gate) and what comes back (batch
// progress and totals in the scanner's terms, errors as display texts).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "indexer/scan/engine_root_scanner.h"
#include "tests/indexer/scan/scan_fixture.h"

namespace kestil::indexer {
namespace {

using kestil::testing::ScanFixture;
using roots::RootPolicy;
using roots::RootSetting;

// Runs root scan jobs through EngineRootScanner on a fixture tree and checks the outcome against
// its media table. Each test builds a Rig, writes photos, changes the rig's roots, error text or
// gate, and then compares what scan_root returns with the reported batches and the stored rows.
// The roots loader reads the rig's fields when a job runs, so a test can change them after the
// scanner exists. Scanner and job share one gate, which is how a pause or a stop reaches a scan
// already running.
struct Rig {
    ScanFixture f;
    std::vector<RootSetting> roots{{f.root(), RootPolicy::Always}};
    std::optional<std::string> roots_error;
    std::shared_ptr<WorkerPauseGate> gate = std::make_shared<WorkerPauseGate>();
    std::unique_ptr<EngineRootScanner> scanner;

    Rig() {
        EngineRootScannerSetup setup;
        setup.paths = f.paths();
        setup.pause_gate = gate;
        // The loader captures the rig by address, so a rig must stay where it was built: after a
        // move the scanner would go on reading the old object.
        setup.load_roots = [this](const DataPaths&) -> Result<std::vector<RootSetting>> {
            if (roots_error) return err(*roots_error);
            return roots;
        };
        setup.hooks.duplicates = duplicates::default_scan_duplicate_service();
        scanner = std::make_unique<EngineRootScanner>(std::move(setup));
    }
    // A job as the scanner thread makes it: the gate's stop is the cancel flag.
    scan::RootScanJob job() {
        scan::RootScanJob j;
        j.root = f.root();
        j.enabled_extensions = {"jpg", "png"};
        // A raw pointer into the gate: the job is valid only while the rig's shared pointer keeps
        // the gate alive.
        j.cancel = &gate->stopped;
        return j;
    }
};

TEST(EngineRootScanner, AJobBecomesOneScanWithItsProgressAndTotals) {
    Rig rig;
    rig.f.write_photo("a.jpg");
    rig.f.write_photo("trip/b.jpg");
    rig.f.write_photo("phone/c.jpg");  // a nested root of its own: the outer scan leaves it
    rig.roots.push_back({rig.f.path("phone"), RootPolicy::Excluded});
    std::vector<scan::BatchProgress> batches;
    auto totals = rig.scanner->scan_root(rig.job(), [&](const scan::BatchProgress& b) { batches.push_back(b); });
    ASSERT_TRUE(totals.ok()) << totals.error().message;
    EXPECT_EQ(totals->updated, 2u);
    EXPECT_EQ(totals->files, 2u);
    // The two folders are the root itself and trip. The phone folder is not counted, since a
    // stored root below the scanned one is left out even when its policy is Excluded.
    EXPECT_EQ(totals->folders, 2u);
    EXPECT_EQ(totals->enumeration_source, "walk");
    EXPECT_EQ(rig.f.count("SELECT COUNT(*) FROM media"), 2);

    std::vector<std::string> added;
    std::vector<std::int64_t> ids;
    std::uint64_t last_done = 0;
    for (const auto& b : batches) {
        for (const auto& a : b.added) added.push_back(a.folder_name + "/" + a.filename);
        ids.insert(ids.end(), b.ids.begin(), b.ids.end());
        // done is a running total over the whole scan, not the size of one batch, so it has to
        // rise with each batch and end at the total of 2.
        EXPECT_GT(b.done, last_done);
        last_done = b.done;
    }
    // The order in which files reach the batches is not under test, so names and ids are sorted
    // before they are compared.
    std::sort(added.begin(), added.end());
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(added, (std::vector<std::string>{"Photos/a.jpg", "trip/b.jpg"}));
    std::vector<std::int64_t> stored{rig.f.media_id("a.jpg"), rig.f.media_id("trip/b.jpg")};
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(ids, stored);
    EXPECT_EQ(last_done, 2u);
}

TEST(EngineRootScanner, TheJobsExtensionsDecideWhatIsStored) {
    Rig rig;
    rig.f.write_photo("a.jpg");
    rig.f.write_photo("b.jpeg");
    auto job = rig.job();
    job.enabled_extensions = {"JPEG"};  // compared without regard to case
    auto totals = rig.scanner->scan_root(job, {});
    ASSERT_TRUE(totals.ok()) << totals.error().message;
    // The job's list replaces the rig's default one, so jpg is no longer enabled and a.jpg gets no
    // row, which media_id reports as -1.
    EXPECT_EQ(rig.f.media_id("a.jpg"), -1);
    EXPECT_NE(rig.f.media_id("b.jpeg"), -1);
}

TEST(EngineRootScanner, FailuresAreTextsAndStoreNothing) {
    {
        Rig rig;
        rig.f.write_photo("a.jpg");
        rig.roots_error = "roots.json is broken";
        auto r = rig.scanner->scan_root(rig.job(), {});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, "could not load the roots: roots.json is broken");
        // A roots list that cannot be loaded says nothing about the disk, so this failure must not
        // be marked as a missing one.
        EXPECT_FALSE(r.error().disk_away);
        EXPECT_EQ(rig.f.count("SELECT COUNT(*) FROM media"), 0);
    }
    {
        // An empty root over media rows, with nothing recorded for it: its disk is away, which
        // the scanner is told apart from other failures.
        Rig rig;
        rig.f.write_photo("a.jpg");
        // This scan has to succeed first: it stores the row that makes the emptied root look like
        // a missing disk.
        ASSERT_TRUE(rig.scanner->scan_root(rig.job(), {}).ok());
        std::filesystem::remove(rig.f.path("a.jpg"));
        auto r = rig.scanner->scan_root(rig.job(), {});
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(r.error().disk_away) << r.error().message;
        // The row outlives its file here, so a disk that is merely away does not lose what was
        // imported from it.
        EXPECT_EQ(rig.f.count("SELECT COUNT(*) FROM media"), 1);
    }
    {
        Rig rig;
        auto job = rig.job();
        job.root = rig.f.path("missing");
        auto r = rig.scanner->scan_root(job, {});
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error().message.find(job.root), std::string::npos) << r.error().message;
    }
    {
        Rig rig;
        rig.f.write_photo("a.jpg");
        rig.gate->request_stop();  // the shutdown's stop cancels before anything is stored
        auto r = rig.scanner->scan_root(rig.job(), {});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, kScanCancelledText);
        EXPECT_EQ(rig.f.count("SELECT COUNT(*) FROM media"), 0);
    }
}

TEST(EngineRootScanner, APausedImportParksTheScanUntilResumedOrStopped) {
    Rig rig;
    rig.f.write_photo("a.jpg");
    rig.gate->set_import_paused(true);
    std::atomic<bool> finished{false};
    // Starts as a failure, so the ok check further down passes only if the scan thread really
    // wrote its result. The main thread reads it only after a join.
    scan::RootScanResult result = err(std::string("not run"));
    std::thread t([&] {
        result = rig.scanner->scan_root(rig.job(), {});
        finished = true;
    });
    while (!rig.gate->parked()) std::this_thread::yield();
    // Once the gate reports parked, the scan is waiting inside scan_root, so it can neither have
    // finished nor have stored a row.
    EXPECT_FALSE(finished.load());
    EXPECT_EQ(rig.f.count("SELECT COUNT(*) FROM media"), 0);
    rig.gate->set_import_paused(false);
    t.join();
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_FALSE(rig.gate->parked());
    EXPECT_EQ(rig.f.count("SELECT COUNT(*) FROM media"), 1);

    rig.f.write_photo("b.jpg");
    rig.gate->set_import_paused(true);
    std::thread t2([&] { result = rig.scanner->scan_root(rig.job(), {}); });
    while (!rig.gate->parked()) std::this_thread::yield();
    // The import is still paused here, so the stop itself has to wake the parked scan; otherwise
    // the join below would wait for ever.
    rig.gate->request_stop();
    t2.join();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, kScanCancelledText);
    // Looks for this one file instead of counting rows, because the row of a.jpg from the first
    // scan is still there.
    EXPECT_EQ(rig.f.media_id("b.jpg"), -1);
}

}  // namespace
}  // namespace kestil::indexer
