// The orderly shutdown with fake services: stage order, the three phase events, the
// wait for a photo change, failures that keep the application open, the update
// hand-off, timing lines and the notice of a stage that does not end.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <thread>
#include <variant>

#include "app/lifecycle/shutdown.h"
#include "common/i18n.h"
#include "tests/app/lifecycle/lifecycle_fakes.h"

namespace kestil::app {
namespace {

using testing::FakeAutoTags;
using testing::FakeFaces;
using testing::FakeShell;
using testing::FakeThumbnails;
using testing::FakeWatching;
using testing::Latch;
using testing::Log;

// Runs start_shutdown against service records filled with recording fakes, a real scanner channel
// and real threads. The shutdown works on its own thread, so tests wait for a log line such as
// "exit 0" or "run ended" before they check results. Fakes, seams and threads write to one log,
// and the order of its lines is the proof of the stage order. To look at a run midway, a test
// holds something it must wait for: a latch in a thread, the write gate, a duplicate action or the
// scan request lock.
class HelperSession final : public FastIndexSession {
public:
    explicit HelperSession(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    // Logged from the destructor, so the log shows when the last owner let go of the session and
    // not merely that the helper was killed.
    ~HelperSession() override { log_->add("helper closed"); }
    bool helper_live() const override { return live_; }
    // Only the first call is logged; once `live_` is false, further calls do nothing.
    void kill_helper() override {
        if (live_) log_->add("helper killed");
        live_ = false;
    }
    Result<scan::CandidateList> enumerate(const std::string&) override { return scan::CandidateList{}; }

private:
    std::shared_ptr<Log> log_;
    bool live_ = true;
};

// The seams capture the rig and point at its gate, and a run gets the address of `r`, so the rig
// has to stay in place while a run is using them. `log` comes first because the fakes copy it when
// they are initialised.
struct Rig {
    std::shared_ptr<Log> log = std::make_shared<Log>();
    FakeShell shell{log};
    AppHandle app;
    ServiceRecords r;
    std::shared_ptr<FakeThumbnails> thumbs = std::make_shared<FakeThumbnails>(log);
    std::shared_ptr<FakeFaces> faces = std::make_shared<FakeFaces>(log);
    std::shared_ptr<FakeAutoTags> tags = std::make_shared<FakeAutoTags>(log);
    MediaWriteGate gate;
    std::shared_ptr<ShutdownSeams> seams = std::make_shared<ShutdownSeams>();
    std::map<std::string, std::string> env;

    Rig() {
        (void)i18n::set_locale("en");
        app.events->attach(&shell);
        app.windows->attach(&shell);
        r.thumbnails = thumbs;
        r.faces = faces;
        r.auto_tags = tags;
        // A scanner on the real channel: it ends on Stop (or when no sender is left).
        auto [tx, rx] = scan::make_scanner_channel();
        *r.scanner_sender_shared->lock() = std::move(tx);
        *r.scanner_thread->lock() = ServiceThread([log = log, rx = std::make_shared<scan::ScannerReceiver>(std::move(rx))] {
            // Messages other than Stop are taken and ignored; only Stop or a closed channel ends
            // the loop.
            while (auto m = rx->recv()) {
                if (std::holds_alternative<scan::Stop>(*m)) {
                    log->add("scanner got stop");
                    break;
                }
            }
            // Separate from "scanner got stop", because the watching may end only after the thread
            // has finished, not when it has merely been told to.
            log->add("scanner ended");
        });
        r.scan_watching = std::make_shared<FakeWatching>(log);
        *r.governor_thread->lock() = ServiceThread([log = log, stop = r.governor_stop] {
            while (!stop->load()) std::this_thread::yield();
            // The thread spins until the stop flag is set, so joining it before setting the flag
            // would hang the run.
            log->add("governor ended");
        });
        seams->env = [this](const char* name) -> std::optional<std::string> {
            auto it = env.find(name);
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
        seams->line = [log = log](const std::string& text) { log->add("stderr " + text); };
        // Asking the media processes to stop and waiting for them are separate seams, since they
        // belong to different stages: the stop goes out with the other signals, the wait comes
        // after the thumbnail stage.
        seams->stop_media_processes = [log = log] { log->add("media stop"); };
        seams->wait_media_processes = [log = log] { log->add("media idle"); };
        seams->write_gate = &gate;
        // With zero the tests see no "still waiting" lines, which keeps exact checks of the
        // diagnostics independent of timing. The stall test sets 1 ms instead.
        seams->stall_notice_every = std::chrono::milliseconds(0);
        // The last line of a run, written on success and on failure alike. Tests of failing runs
        // depend on it, because those never log an exit.
        seams->run_ended = [log = log] { log->add("run ended"); };
    }
    ~Rig() {
        app.events->detach();
        app.windows->detach();
    }

    void start() { start_shutdown(&r, app, seams); }
    // Waits until the n-th run's thread has done its last step.
    void wait_run_end(int run = 1) {
        // Counts the lines instead of looking for one, so wait_run_end(2) does not return on the
        // line left by the first run.
        ASSERT_TRUE(log->wait_for([&](const std::vector<std::string>& ls) {
            return std::count(ls.begin(), ls.end(), "run ended") >= run;
        }));
    }
    std::vector<std::string> with_prefix(const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& l : log->lines())
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    // Gives the first position of the line. A missing line is reported as a failure and yields the
    // size of the log, one past the last valid index.
    std::size_t index_of(const std::string& line) {
        auto ls = log->lines();
        for (std::size_t i = 0; i < ls.size(); ++i)
            if (ls[i] == line) return i;
        ADD_FAILURE() << "missing: " << line;
        return ls.size();
    }
};

// The complete run with nothing held back and nothing failing. It checks the order of actions, the
// events, and the flags left behind.
TEST(Shutdown, RunsEveryStageInOrderAndExitsWithZero) {
    Rig rig;
    auto session = std::make_shared<PoisonMutex<std::unique_ptr<FastIndexSession>>>(
        std::make_unique<HelperSession>(rig.log));
    *rig.r.fast_index->session.lock() = session;
    // Drops the test's own reference, leaving the slot as the owner. Otherwise the session would
    // outlive the run and "helper closed" would not be logged.
    session.reset();
    rig.start();
    // Checked right after start returns, without waiting: new work is refused before the run's
    // thread has got anywhere.
    EXPECT_FALSE(rig.r.accepting_work->load());
    ASSERT_TRUE(rig.log->wait_for_line("exit 0"));
    rig.wait_run_end();

    std::vector<std::string> actions;
    for (const auto& l : rig.log->lines())
        if (l.rfind("event ", 0) != 0 && l.rfind("stderr ", 0) != 0 && l != "governor ended" && l != "scanner ended" &&
            l != "run ended")
            actions.push_back(l);
    // "faces stop" and "auto-tags stop" appear twice: once among the signals and again when their
    // stage begins, where the repeated stop must do no harm.
    EXPECT_EQ(actions, (std::vector<std::string>{
                           // signal: every stop first, Stop to the scanner last
                           "thumbnails stop", "faces stop", "auto-tags stop", "media stop", "scanner got stop",
                           // joins and waits, in stage order; the watching ends once the scanner has
                           "watching stopped", "faces stop", "auto-tags stop", "auto-tags kill worker", "auto-tags searches idle",
                           "thumbnails shutdown", "media idle", "helper killed", "helper closed", "exit 0"}));
    // The governor and the scanner had ended before the face stage began.
    EXPECT_LT(rig.index_of("governor ended"), rig.index_of("auto-tags kill worker"));
    EXPECT_LT(rig.index_of("scanner ended"), rig.index_of("auto-tags kill worker"));
    EXPECT_EQ(rig.with_prefix("event "),
              (std::vector<std::string>{R"(event shutdown-progress {"phase":"stopping","message":null})",
                                        R"(event shutdown-progress {"phase":"saving","message":null})",
                                        R"(event shutdown-progress {"phase":"finished","message":null})"}));
    EXPECT_TRUE(rig.r.shutdown->completed.load());
    EXPECT_FALSE(rig.r.shutdown->running.load());
    EXPECT_TRUE(rig.r.import_pause_gate->stopped.load());
    EXPECT_TRUE(rig.r.governor_stop->load());
    EXPECT_TRUE(rig.r.fast_index->lifecycle.lock()->shutting_down);
    EXPECT_FALSE(rig.r.scanner_sender_shared->lock()->valid());  // the sender is dropped at the end
    EXPECT_TRUE(rig.with_prefix("stderr ").empty());     // no timing lines without the variable

    // A completed shutdown holds back every further run.
    rig.start();
    // Still the three events of the first run; a second run would have added a "stopping" event
    // before start returned.
    EXPECT_EQ(rig.with_prefix("event ").size(), 3u);
}

// An empty value is enough to turn the timing lines on. The last one, "total", is for the run as a
// whole.
TEST(Shutdown, TimingLinesNameEveryStageInOrder) {
    Rig rig;
    rig.env["ORMELA_SHUTDOWN_TIMING"] = "";
    rig.start();
    rig.wait_run_end();
    std::vector<std::string> labels;
    for (const auto& l : rig.with_prefix("stderr [shutdown-timing] ")) {
        // What follows the prefix has the form "<label>: <number> ms"; "scanner join: 3 ms" gives
        // the label "scanner join". The number is not checked, as it depends on the machine.
        const std::string rest = l.substr(std::string("stderr [shutdown-timing] ").size());
        ASSERT_EQ(rest.substr(rest.size() - 3), " ms");
        labels.push_back(rest.substr(0, rest.find(": ")));
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"signal", "resource monitor join", "scanner join", "face workers",
                                                "auto-tag workers", "metadata queue drain",
                                                "thumbnail writer and workers", "media processes",
                                                "fast-index workers", "total"}));
}

TEST(Shutdown, APhotoChangeHoldingTheGateFinishesBeforeSaving) {
    Rig rig;
    // Stands for a photo change in progress. The run has to queue behind it before it may go on to
    // saving.
    auto change = rig.gate.acquire();
    rig.start();
    while (rig.gate.queued() < 2) std::this_thread::yield();  // the run waits behind the change
    // The stored phase moves to Saving before the wait, while the event is sent only once the gate
    // has been obtained. Someone reading the status can therefore be ahead of someone listening to
    // events.
    EXPECT_EQ(shutdown_status_snapshot(rig.r.shutdown->status).phase, ShutdownPhase::Saving);
    EXPECT_EQ(rig.with_prefix("event ").size(), 1u);  // only "stopping" so far
    // Logged before the release, so that everything the run does after getting the gate must come
    // later in the log.
    rig.log->add("change finished");
    change.release();
    ASSERT_TRUE(rig.log->wait_for_line("exit 0"));
    EXPECT_LT(rig.index_of("change finished"), rig.index_of(R"(event shutdown-progress {"phase":"saving","message":null})"));
    EXPECT_LT(rig.index_of("change finished"), rig.index_of("thumbnails shutdown"));
}

TEST(Shutdown, ARunningDuplicateActionFinishesBeforeSavingAndNoneStartsAfter) {
    Rig rig;
    // The returned token counts as a running action for as long as it is held.
    auto action = rig.r.duplicate_actions->try_enter();
    ASSERT_TRUE(action);
    rig.start();
    while (rig.r.duplicate_actions->try_enter()) std::this_thread::yield();  // closed by the run
    // Only the test's own action is left. Entries won while polling were given up at once, and
    // refused ones are not counted.
    EXPECT_EQ(rig.r.duplicate_actions->running(), 1u);
    rig.log->add("action finished");
    action.reset();
    ASSERT_TRUE(rig.log->wait_for_line("exit 0"));
    EXPECT_LT(rig.index_of("action finished"), rig.index_of(R"(event shutdown-progress {"phase":"saving","message":null})"));
    EXPECT_LT(rig.index_of("action finished"), rig.index_of("thumbnails shutdown"));
    // Entry stays closed after the run, so no action can begin on services that have already shut
    // down.
    EXPECT_FALSE(rig.r.duplicate_actions->try_enter());
}

TEST(Shutdown, TwoRequestsStartOneRun) {
    Rig rig;
    // The latch thread takes the scanner's place in the slot, so the first run blocks in the
    // scanner join and is certain to be in progress when the second request arrives.
    auto hold = std::make_shared<Latch>();
    *rig.r.scanner_thread->lock() = ServiceThread([hold] { hold->wait(); });
    rig.start();
    ASSERT_TRUE(rig.log->wait_for_line("scanner got stop"));  // the first scanner thread, replaced
    rig.start();
    // The second request added no "stopping" event, so it was dropped and not queued for later.
    EXPECT_EQ(rig.with_prefix("event ").size(), 1u);
    // Must come before the wait below, because the run cannot end while the latch is closed.
    hold->open();
    rig.wait_run_end();
    EXPECT_EQ(rig.with_prefix("event shutdown-progress").size(), 3u);
    EXPECT_EQ(rig.with_prefix("exit").size(), 1u);
}

TEST(Shutdown, AStageThatDoesNotEndIsReported) {
    Rig rig;
    rig.seams->stall_notice_every = std::chrono::milliseconds(1);
    auto hold = std::make_shared<Latch>();
    *rig.r.scanner_thread->lock() = ServiceThread([hold] { hold->wait(); });
    rig.start();
    // Matched by its beginning because the elapsed time varies. The timing variable is not set
    // here, so this notice does not depend on it.
    ASSERT_TRUE(rig.log->wait_for_prefix("stderr [shutdown-timing] scanner join: still waiting after "));
    hold->open();
    rig.wait_run_end();
}

// A failed stage does not cut the run short: the scanner fails early, yet the later thumbnail
// stage still runs and its error is added. The texts are joined with "; " in stage order.
TEST(Shutdown, FailedStagesKeepTheApplicationOpenUntilANewRunSucceeds) {
    Rig rig;
    *rig.r.scanner_thread->lock() = ServiceThread([] { throw std::runtime_error("scan fault"); });
    rig.thumbs->shutdown_error = "thumbnail worker panicked";
    rig.start();
    rig.wait_run_end();
    EXPECT_EQ(rig.with_prefix("stderr [shutdown] "),
              (std::vector<std::string>{"stderr [shutdown] stages failed: scanner thread panicked; thumbnail worker panicked"}));
    const std::string failed = i18n::tr("app.shutdown_failed");
    auto status = shutdown_status_snapshot(rig.r.shutdown->status);
    EXPECT_EQ(status.phase, ShutdownPhase::Error);
    EXPECT_EQ(status.message, failed);
    // The translated text is put into the expected JSON unescaped, so this comparison holds only
    // while it contains no quotes or backslashes.
    EXPECT_EQ(rig.with_prefix("event ").back(),
              R"(event shutdown-progress {"phase":"error","message":")" + failed + R"("})");
    EXPECT_TRUE(rig.with_prefix("exit").empty());
    // As the run did not complete, a new request is allowed to try again.
    EXPECT_FALSE(rig.r.shutdown->completed.load());
    EXPECT_FALSE(rig.r.accepting_work->load());  // nothing is undone

    // The retry: the stopped services add nothing; the run succeeds and exits.
    rig.thumbs->shutdown_error.reset();
    rig.start();
    // The first run sent three events, at indexes 0 to 2, so index 3 is the first event of the
    // retry. It can be read at once because it is sent before start returns.
    EXPECT_EQ(rig.with_prefix("event ")[3], R"(event shutdown-progress {"phase":"stopping","message":null})");
    rig.wait_run_end(2);
    EXPECT_EQ(rig.with_prefix("exit"), (std::vector<std::string>{"exit 0"}));
}

// Each row breaks one stage in a new rig. The whole failure line is compared, so it also proves
// that no other stage fails as a consequence.
TEST(Shutdown, EachStageReportsItsOwnFailureText) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> arrange;
        // A function and not a finished string, because the translated texts must be looked up
        // after the rig has set the locale.
        std::function<std::string()> want;
    };
    // Makes a thread whose exception surfaces when it is joined; the stage that joins it turns
    // this into its own wording.
    auto thrower = [] { return ServiceThread([] { throw std::runtime_error("x"); }); };
    const std::vector<Case> cases = {
        {"governor slot poisoned", [](Rig& r) { r.r.governor_thread->poison(); r.r.governor_stop->store(true); },
         [] { return std::string(kPoisonedLockText); }},
        {"governor ended abnormally", [&](Rig& r) { *r.r.governor_thread->lock() = thrower(); },
         [] { return std::string("resource monitor thread panicked"); }},
        {"face worker", [&](Rig& r) { r.faces->threads.push_back(thrower()); },
         [] { return i18n::tr("app.face_run_failed", {{"error", "face worker panicked"}}); }},
        {"face list poisoned", [](Rig& r) { r.faces->poisoned = true; },
         [] { return std::string(kPoisonedLockText); }},
        {"auto-tag list poisoned", [](Rig& r) { r.tags->poisoned = true; },
         [] { return i18n::tr("autoTags.stateUnavailable"); }},
        {"auto-tag thread", [&](Rig& r) { r.tags->threads.push_back(thrower()); },
         [] { return i18n::tr("autoTags.genericFailure"); }},
        {"warm-up thread", [&](Rig& r) { r.r.fast_index->warmup_threads.lock()->push_back(thrower()); },
         [] { return std::string("fast-index warmup thread panicked"); }},
        {"session slot poisoned", [](Rig& r) { r.r.fast_index->session.poison(); },
         [] { return std::string(kPoisonedLockText); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        c.arrange(rig);
        rig.start();
        rig.wait_run_end();
        EXPECT_EQ(rig.with_prefix("stderr [shutdown] "),
                  (std::vector<std::string>{"stderr [shutdown] stages failed: " + c.want()}));
        if (std::string(c.name) == "governor slot poisoned") {
            // The handle was left in place; end the thread so the test does not leak it.
            ServiceThread leftover = std::move(*rig.r.governor_thread->lock());
            (void)leftover.join();
        }
    }
}

// When an update is waiting, the finished run sends update-shutdown-ready as its last event and
// leaves the process running for the installation. The shutdown still counts as completed.
TEST(Shutdown, AWaitingUpdateInstallationGetsTheHandOverInsteadOfAnExit) {
    Rig rig;
    *rig.r.shutdown->install_after_shutdown.lock() = true;
    rig.start();
    ASSERT_TRUE(rig.log->wait_for_line("event update-shutdown-ready null"));
    rig.wait_run_end();
    EXPECT_EQ(rig.with_prefix("event ").back(), "event update-shutdown-ready null");
    EXPECT_LT(rig.index_of(R"(event shutdown-progress {"phase":"finished","message":null})"),
              rig.index_of("event update-shutdown-ready null"));
    EXPECT_TRUE(rig.with_prefix("exit").empty());
    EXPECT_TRUE(rig.r.shutdown->completed.load());
}

TEST(Shutdown, NothingHappensWithoutApplicationState) {
    Rig rig;
    start_shutdown(nullptr, rig.app, rig.seams);
    // Read without waiting: with no state the call returns without an event, a diagnostic line or
    // a signal to any service.
    EXPECT_TRUE(rig.log->lines().empty());
    (void)rig.r.scanner_sender_shared->lock()->send(scan::Stop{});
    // No run has stopped the rig's own threads, so the test ends them itself; without this flag
    // the governor would spin forever.
    rig.r.governor_stop->store(true);
}

// A scan request admitted before the shutdown began is sent before the scanner's Stop.
TEST(Shutdown, AScanRequestBeingAdmittedIsSentBeforeStop) {
    Rig rig;
    rig.r.scan_requests = std::make_shared<scan::ScanRequestState>(std::string(), scan::RootKeySet{});
    // Holds the lock that a scan request takes while it is being admitted. The guard is on the
    // heap so that the test can release it in the middle.
    auto admitting = std::make_unique<PoisonLock::Guard>(rig.r.scan_requests->scan_request_lock.lock());
    rig.start();
    EXPECT_FALSE(rig.r.accepting_work->load());  // refused from the start of the run on
    // Gives the run time to go wrong. If the run is slow, the check below can miss a fault but
    // cannot fail by mistake.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(rig.with_prefix("thumbnails stop").empty());  // the run waits for the request
    admitting.reset();
    ASSERT_TRUE(rig.log->wait_for_line("exit 0"));
}

// A scanner whose slot cannot be taken may still be running: its watcher stays.
TEST(Shutdown, APoisonedScannerSlotLeavesTheWatchingAlone) {
    Rig rig;
    rig.r.scanner_thread->poison();
    rig.start();
    rig.wait_run_end();
    EXPECT_EQ(rig.with_prefix("stderr [shutdown] "),
              (std::vector<std::string>{std::string("stderr [shutdown] stages failed: ") + kPoisonedLockText}));
    auto lines = rig.log->lines();
    // The watching may end only after the scanner is known to have finished. With the slot
    // poisoned there was no join to show that, so the line must be missing.
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "watching stopped"), lines.end());
    // The failed stage left the handle in its slot, so the test takes it out and joins it.
    ServiceThread leftover = std::move(*rig.r.scanner_thread->lock());
    (void)leftover.join();  // it got its Stop in the signal stage
}

// No value means success, and an empty slot counts as that, which is what lets a repeated shutdown
// pass over threads it has already joined.
TEST(Shutdown, JoinServiceThreadOutcomes) {
    ThreadSlot empty;
    EXPECT_EQ(join_service_thread(empty, "scanner"), std::nullopt);
    ThreadSlot ok;
    *ok.lock() = ServiceThread([] {});
    EXPECT_EQ(join_service_thread(ok, "scanner"), std::nullopt);
    EXPECT_EQ(join_service_thread(ok, "scanner"), std::nullopt);  // emptied by the first join
    ThreadSlot bad;
    *bad.lock() = ServiceThread([] { throw std::runtime_error("boom"); });
    // The name passed in becomes the start of the text: "scanner" gives "scanner thread panicked".
    // The text of the exception itself is not included.
    EXPECT_EQ(join_service_thread(bad, "scanner"), std::string("scanner thread panicked"));
}

}  // namespace
}  // namespace kestil::app
