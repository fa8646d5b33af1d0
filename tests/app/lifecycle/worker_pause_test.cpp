// Worker pause: phases derived from the flags, a revision that grows with every
// publication, events that carry the same status as the replies, and the refusal once
// the shutdown has begun.
#include <gtest/gtest.h>

#include <thread>

#include "app/core/worker_pause.h"
#include "app/thumbs/builder_service.h"
#include "common/i18n.h"
#include "indexer/thumbs/job_selection.h"
#include "library/schema.h"
#include "tests/app/lifecycle/lifecycle_fakes.h"
#include "tests/indexer/thumbs/service_support.h"

namespace kestil::app {
namespace {

using testing::FakeShell;
using testing::FakeThumbnails;
using testing::Log;

// Exercises the pause setters and status calls on one PauseRecords bundle, with a real event hub,
// a fake shell that logs events, and a fake thumbnail service. A setter or status call takes the
// bundle and the hub, works out both phases from the flags, raises the shared revision and sends
// the result as an event. Two tests park a real thread in the scan check to show how the gate
// holds and releases it, and the last one replaces the fake thumbnails with the real builder
// service. Threads parked at the gate must be released before they are joined.
struct Fixture {
    std::shared_ptr<Log> log = std::make_shared<Log>();
    FakeShell shell{log};
    EventHub events;
    std::shared_ptr<FakeThumbnails> thumbs = std::make_shared<FakeThumbnails>(log);
    // The fourth and fifth entries have the same type, so their position alone tells them apart:
    // scan_running starts false and accepting_work starts true. Swapped, they would still compile,
    // but the setters would refuse.
    PauseRecords r{std::make_shared<PoisonLock>(), std::make_shared<std::atomic<std::uint64_t>>(0),
                   std::make_shared<ImportPauseGate>(), std::make_shared<std::atomic<bool>>(false),
                   std::make_shared<std::atomic<bool>>(true), thumbs};
    // The hub is given the address of the shell member, so the destructor detaches it while the
    // shell still exists.
    Fixture() { events.attach(&shell); }
    ~Fixture() { events.detach(); }
    // Returns the whole log, which the fake thumbnails also hold, so a test that expects no events
    // expects an entirely empty log.
    std::vector<std::string> events_sent() { return log->lines(); }
};

// How the scan pipeline checks the gate: the scanner's scans announce themselves.
indexer::ScanControl announcing(const std::shared_ptr<ImportPauseGate>& gate) {
    indexer::ScanControl c;
    c.pause_gate = gate;
    return c;
}

// The import phase comes first: "running/pausing" means imports run while thumbnails are still
// winding down.
std::string phases(const WorkerPauseStatus& s) {
    return std::string(word_of(s.import)) + "/" + std::string(word_of(s.thumbnails));
}

// Asking for the status is a publication too, so it is not a silent read: the two queries take
// revisions 1 and 2, the setter 3 and the bump 4, with one event for each.
TEST(WorkerPause, EveryPublicationAdvancesTheRevisionAndSendsTheReply) {
    Fixture f;
    auto a = worker_pause_status(f.r, f.events);
    auto b = worker_pause_status(f.r, f.events);
    auto c = set_import_paused(f.r, f.events, false);  // nothing to resume: still a publication
    bump_worker_pause_revision(f.r, f.events);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(a.revision, 1u);
    EXPECT_EQ(b.revision, 2u);
    EXPECT_EQ(c->revision, 3u);
    EXPECT_EQ(f.events_sent(),
              (std::vector<std::string>{
                  R"(event worker-pause-status {"revision":1,"import":{"phase":"running"},"thumbnails":{"phase":"running"}})",
                  R"(event worker-pause-status {"revision":2,"import":{"phase":"running"},"thumbnails":{"phase":"running"}})",
                  R"(event worker-pause-status {"revision":3,"import":{"phase":"running"},"thumbnails":{"phase":"running"}})",
                  R"(event worker-pause-status {"revision":4,"import":{"phase":"running"},"thumbnails":{"phase":"running"}})",
              }));
}

// A requested pause counts as reached when no scan runs or the scan is parked at the gate; a
// running scan that has not parked yet gives Pausing. A stopped gate overrides the request and
// reads as Running.
TEST(WorkerPause, ImportPhaseFollowsScanAndGate) {
    struct Case {
        const char* name;
        bool requested, stopped, scan_running, waiting;
        WorkerPhase want;
    };
    const std::vector<Case> cases = {
        {"not requested", false, false, true, false, WorkerPhase::Running},
        {"requested, no scan", true, false, false, false, WorkerPhase::Paused},
        {"requested, scan not parked", true, false, true, false, WorkerPhase::Pausing},
        {"requested, scan parked", true, false, true, true, WorkerPhase::Paused},
        {"stopped gate", true, true, true, false, WorkerPhase::Running},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // The flags are written directly instead of through the setters, so combinations such as a
        // parked scan need no second thread.
        f.r.gate->requested = c.requested;
        f.r.gate->stopped = c.stopped;
        f.r.gate->waiting = c.waiting;
        *f.r.scan_running = c.scan_running;
        // This call gets no event hub, so it can inspect the phases without sending an event.
        EXPECT_EQ(current_pause_phases(f.r).import, c.want);
    }
}

TEST(WorkerPause, ThumbnailPhaseFollowsJobsInFlight) {
    Fixture f;
    // Two jobs in flight keep the phase at pausing after the request; once the count is 0, the
    // next status says paused without a new request.
    f.thumbs->set_in_flight(2);
    auto pausing = set_thumbnail_paused(f.r, f.events, true);
    ASSERT_TRUE(pausing.ok());
    EXPECT_EQ(phases(*pausing), "running/pausing");
    f.thumbs->set_in_flight(0);  // the cache writer handled the last result
    EXPECT_EQ(phases(worker_pause_status(f.r, f.events)), "running/paused");
    auto resumed = set_thumbnail_paused(f.r, f.events, false);
    EXPECT_EQ(phases(*resumed), "running/running");
    // Pausing one kind never pauses the other.
    auto import_paused = set_import_paused(f.r, f.events, true);
    EXPECT_EQ(phases(*import_paused), "paused/running");
}

TEST(WorkerPause, AParkedScanShowsPausedAndResumesOnRequest) {
    Fixture f;
    *f.r.scan_running = true;
    // The scan is marked as running but nobody waits at the gate yet, hence pausing and not
    // paused.
    EXPECT_EQ(phases(*set_import_paused(f.r, f.events, true)), "pausing/running");
    std::atomic<bool> left{false};
    // A plain variable shared with the thread; it may be read only after join, while the atomic
    // flag above can be checked during the run.
    indexer::ScanStatus outcome;
    std::thread scan([&] {
        outcome = indexer::check_scan_cancel_or_pause(announcing(f.r.gate));
        left = true;
    });
    while (!f.r.gate->waiting.load()) std::this_thread::yield();
    // The loop above waits for the parked flag, without which this status could still say pausing.
    EXPECT_EQ(phases(worker_pause_status(f.r, f.events)), "paused/running");
    EXPECT_FALSE(left.load());
    // Resuming has to come before the join: the scan stays blocked in the check until the request
    // is withdrawn.
    EXPECT_EQ(phases(*set_import_paused(f.r, f.events, false)), "running/running");
    scan.join();
    EXPECT_TRUE(outcome.ok());
    EXPECT_FALSE(f.r.gate->waiting.load());
}

TEST(WorkerPause, StoppingTheGateCancelsAParkedScan) {
    Fixture f;
    ASSERT_TRUE(set_import_paused(f.r, f.events, true).ok());
    indexer::ScanStatus outcome;
    std::thread scan([&] { outcome = indexer::check_scan_cancel_or_pause(announcing(f.r.gate)); });
    while (!f.r.gate->waiting.load()) std::this_thread::yield();
    // Stopping wakes the parked scan with a cancelled error, where a resume lets it go on with
    // success. It also clears the pause request, as checked below.
    stop_import_gate(*f.r.status_lock, *f.r.gate);
    scan.join();
    ASSERT_FALSE(outcome.ok());
    EXPECT_TRUE(outcome.error().is_cancelled());
    EXPECT_EQ(outcome.error().message, indexer::kScanCancelledText);
    EXPECT_FALSE(f.r.gate->requested.load());
    // A pause asked for after the stop is ignored.
    f.r.accepting_work->store(true);
    // The setter still succeeds here; it is the reported phase that shows the request had no
    // effect. Only the shutdown flag and a poisoned lock make it fail in these tests.
    EXPECT_EQ(phases(*set_import_paused(f.r, f.events, true)), "running/running");
    indexer::ScanControl cancelled = announcing(f.r.gate).quiet();
    cancelled.cancel_flag->store(true);
    EXPECT_FALSE(indexer::check_scan_cancel_or_pause(cancelled).ok());
}

TEST(WorkerPause, SettersRefuseDuringShutdownWithoutPublishing) {
    (void)i18n::set_locale("en");
    Fixture f;
    f.r.accepting_work->store(false);
    // Resuming is refused just like pausing, so neither direction can change state once work is no
    // longer accepted.
    for (bool paused : {true, false}) {
        auto a = set_import_paused(f.r, f.events, paused);
        auto b = set_thumbnail_paused(f.r, f.events, paused);
        ASSERT_FALSE(a.ok());
        ASSERT_FALSE(b.ok());
        EXPECT_EQ(a.error(), i18n::tr("app.shutdown_in_progress"));
        EXPECT_EQ(b.error(), i18n::tr("app.shutdown_in_progress"));
    }
    EXPECT_TRUE(f.events_sent().empty());
    EXPECT_FALSE(f.r.gate->requested.load());
    EXPECT_FALSE(f.thumbs->pause_view().paused);
    // The status keeps answering.
    EXPECT_EQ(worker_pause_status(f.r, f.events).revision, 1u);
}

TEST(WorkerPause, APoisonedPauseLockPublishesNothing) {
    Fixture f;
    f.r.status_lock->poison();
    auto s = worker_pause_status(f.r, f.events);
    // Revision 0 marks a status that was never published, since the first published one is 1. The
    // status call has no error to return, so it answers with running phases instead.
    EXPECT_EQ(s.revision, 0u);
    EXPECT_EQ(phases(s), "running/running");
    auto a = set_import_paused(f.r, f.events, true);
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error(), kPoisonedLockText);
    // Returns nothing, so the unchanged counter and the empty log are the evidence that it stopped
    // at the lock.
    bump_worker_pause_revision(f.r, f.events);
    EXPECT_TRUE(f.events_sent().empty());
    EXPECT_EQ(f.r.revision->load(), 0u);
}

// The thumbnail service counts a taken job until the cache writer has handled its result.
TEST(WorkerPause, ThumbnailJobsKeepThePhasePausingUntilHandled) {
    thumbs::testing::ThumbLibrary lib;
    const auto folder = lib.add_folder("pics");
    const std::int64_t first = lib.add_media(folder, "a.jpg", thumbs::testing::MediaRow{});
    const std::int64_t second = lib.add_media(folder, "b.jpg", thumbs::testing::MediaRow{});
    auto gate = std::make_shared<thumbs::testing::BuildGate>();
    std::atomic<int> builds{0};
    thumbs::JobTools tools = thumbs::testing::fake_tools();
    // The count rises before the build blocks at the gate, so a held build is already included.
    // The counter is captured by reference and must outlive the workers, which the shutdown below
    // joins.
    tools.build_thumbnail = [gate, &builds](std::string_view path, media::ReadClass, const CancelFlag*) {
        ++builds;
        gate->enter();
        return imaging::ThumbnailOutcome::built(thumbs::testing::fake_thumbnail(path));
    };
    BuilderThumbnailStarter starter(tools);
    starter.start_workers({2, 2, 1}, lib.paths(), AppHandle{});
    starter.start_cache_writer(thumbs::testing::ThumbLibrary::must(db::open_library_db(lib.paths().library_db)),
                               thumbs::testing::ThumbLibrary::must(db::open_thumb_cache_db(lib.paths().thumbs_db)),
                               AppHandle{});
    auto service = starter.finish();
    thumbs::BuilderCore& core = service->builder()->core();
    Fixture f;
    // From here the phases come from the real service; the fake in the fixture is no longer
    // consulted.
    f.r.thumbnails = service;

    const std::int64_t one[] = {first};
    ASSERT_EQ(*thumbs::enqueue_thumbnails(core, one), 1u);
    // The first job must be inside the build before the pause is requested. Otherwise the pause
    // could win, the job would stay queued and the phase would be paused at once.
    ASSERT_TRUE(gate->wait_inside(1));
    EXPECT_EQ(phases(*set_thumbnail_paused(f.r, f.events, true)), "running/pausing");
    const std::int64_t two[] = {second};
    ASSERT_EQ(*thumbs::enqueue_thumbnails(core, two), 1u);  // queued: not taken while paused
    gate->open();
    // Opening the gate only lets the build finish; the phase turns to paused when the in-flight
    // count falls to 0, so the test waits for that and not for the build.
    ASSERT_TRUE(thumbs::testing::wait_state(core, [](const thumbs::BuilderState& s) { return s.in_flight == 0; }));
    EXPECT_EQ(phases(worker_pause_status(f.r, f.events)), "running/paused");
    EXPECT_EQ(lib.thumb_rev(first), thumbs::kThumbRevision);
    // Still one build: the second job was accepted into the queue but not taken while paused.
    EXPECT_EQ(builds.load(), 1);
    EXPECT_EQ(service->shutdown(), std::nullopt);  // drops the queued job, joins all
    EXPECT_EQ(builds.load(), 1);
    EXPECT_FALSE(lib.thumb_rev(second).has_value());
    // The pause was never withdrawn, yet after the shutdown the thumbnail phase reads running.
    EXPECT_EQ(phases(current_pause_phases(f.r)), "running/running");
}

}  // namespace
}  // namespace kestil::app
