// The shared auto-tag record: status record and its fallback, preparation progress, the
// work count, admission, the thread record and the release of the holder.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "analysis/tags/runtime/auto_tag_runtime.h"
#include "analysis/tags/runtime/worker_replies.h"
#include "common/i18n.h"
#include "tests/analysis/runtime/worker_rig.h"

using namespace kestil;
using namespace kestil::tags;
using std::chrono::milliseconds;

namespace {

// A state with made-up paths, enough for tests that start no worker. The release test, which does
// start one, replaces the layout with that of its rig.
AutoTagRuntimeInit fresh_init() {
    AutoTagRuntimeInit init;
    init.layout = auto_tag_layout("/data", "/res/auto-tags/worker.py");
    init.status.message = "Prepare the automatic tagging model";
    return init;
}

// The locale belongs to the whole process, so it is set back to "ja" after each test. TearDown
// also runs when an assertion in the body has failed.
class English : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(i18n::set_locale("en").ok()); }
    void TearDown() override { ASSERT_TRUE(i18n::set_locale("ja").ok()); }
};

}  // namespace

TEST(AutoTagStatusRecord, SixteenMembersInOrder) {
    AutoTagStatus s;
    s.message = "m";
    // Empty optional members must appear as null and not be left out. The comparison is on text,
    // so it fixes the order of the members as well.
    EXPECT_EQ(auto_tag_status_json(s),
              R"({"ready":false,"preparing":false,"running":false,"queued":false,"done":0,"total":0,"failed":0,)"
              R"("skipped":0,"not_image":0,"current_file":null,"message":"m","device":null,"prepare_stage":null,)"
              R"("prepare_done":0,"prepare_total":null,"prepare_unit":null})");
    // The values are matched to the members by position, so a change in the order of the struct
    // has to be repeated here. The two large numbers are the 32-bit and 64-bit unsigned maxima and
    // must be printed as whole positive numbers. The file name checks that quotes are escaped.
    s = AutoTagStatus{true,  false, true, true, 4294967295u, 7, 1, 2, 3, "/p/a \"b\".jpg", "Analyzing", "cuda",
                      "model_download", 18446744073709551615ull, 2000, "bytes"};
    EXPECT_EQ(auto_tag_status_json(s),
              R"({"ready":true,"preparing":false,"running":true,"queued":true,"done":4294967295,"total":7,)"
              R"("failed":1,"skipped":2,"not_image":3,"current_file":"/p/a \"b\".jpg","message":"Analyzing",)"
              R"("device":"cuda","prepare_stage":"model_download","prepare_done":18446744073709551615,)"
              R"("prepare_total":2000,"prepare_unit":"bytes"})");
}

TEST_F(English, AnUnusableStatusLockGivesTheFallbackRecord) {
    AutoTagRuntime runtime(fresh_init());
    {
        // The inner scope releases the lock before runtime.status() is called. The values differ
        // from the defaults, so a fallback that kept any of them would show.
        auto s = runtime.state()->status.lock();
        s->ready = true;
        s->running = true;
        s->done = 5;
        s->device = "cpu";
    }
    EXPECT_TRUE(runtime.status().ready);
    runtime.state()->status.poison();
    // The fallback is a default record with only a message: ready, running, the count of 5 and the
    // device must all be gone, although the record still holds them.
    AutoTagStatus expected;
    expected.message = i18n::LocalText::of("autoTags.stateUnavailable");
    EXPECT_EQ(runtime.status(), expected);
    EXPECT_EQ(runtime.status().message, "Could not get automatic tagging status");
}

TEST(PrepareProgress, DownloadReportsAreThrottledButEndsAlwaysPass) {
    AutoTagRuntimeState state(fresh_init());
    // The lock lasts only for this one expression, so the next report can take it.
    auto shown = [&] { return state.status.lock()->prepare_done; };
    set_prepare_stage(state, "model_download", 10, 100, "bytes");  // the stamp starts a second back
    EXPECT_EQ(shown(), 10u);
    set_prepare_stage(state, "model_download", 20, 100, "bytes");  // within 250 ms: dropped
    EXPECT_EQ(shown(), 10u);
    set_prepare_stage(state, "model_download", 0, 100, "bytes");  // a start always passes
    EXPECT_EQ(shown(), 0u);
    set_prepare_stage(state, "model_download", 30, 100, "bytes");  // and restarts the interval
    EXPECT_EQ(shown(), 0u);
    set_prepare_stage(state, "model_download", 100, 100, "bytes");  // done equals the total
    EXPECT_EQ(shown(), 100u);
    set_prepare_stage(state, "smoke_test", 5, 10, std::nullopt);  // other stages are never throttled
    EXPECT_EQ(shown(), 5u);
    // The wait is longer than the 250 ms interval, so the next report is shown although 30 of 100
    // is neither a start nor an end.
    std::this_thread::sleep_for(milliseconds(300));
    set_prepare_stage(state, "model_files", 30, 100, "bytes");
    EXPECT_EQ(shown(), 30u);
    auto s = *state.status.lock();
    EXPECT_EQ(s.prepare_stage, "model_files");
    EXPECT_EQ(s.prepare_total, std::optional<std::uint64_t>(100));
    EXPECT_EQ(s.prepare_unit, std::optional<std::string>("bytes"));
}

TEST(PrepareProgress, AfterReconstructionDownloadReportsAreDropped) {
    AutoTagRuntimeState state(fresh_init());
    set_prepare_stage(state, "model_reconstruct", 0, std::nullopt, std::nullopt);
    // A report with 0 done is a start and would pass the throttle, so it is the earlier
    // reconstruction stage that drops it. The display never goes back from there to a download.
    set_prepare_stage(state, "model_download", 0, 10, "bytes");
    set_prepare_stage(state, "model_files", 0, std::nullopt, std::nullopt);
    EXPECT_EQ(state.status.lock()->prepare_stage, "model_reconstruct");
    // Only the download stages are held back after reconstruction. A later stage replaces it as
    // usual.
    set_prepare_stage(state, "smoke_test", 0, std::nullopt, std::nullopt);
    EXPECT_EQ(state.status.lock()->prepare_stage, "smoke_test");
    EXPECT_EQ(state.status.lock()->prepare_unit, std::nullopt);  // no unit clears it
}

TEST(PrepareProgress, AnUnusableStatusLockDropsReportsAndMessages) {
    AutoTagRuntimeState state(fresh_init());
    state.status.poison();
    set_prepare_stage(state, "python_venv", 0, std::nullopt, std::nullopt);
    set_prepare_message(state, "x");
    // The test can still lock and read a poisoned record, which is how it sees that both calls
    // changed nothing.
    auto s = *state.status.lock();
    EXPECT_EQ(s.prepare_stage, std::nullopt);
    EXPECT_EQ(s.message, "Prepare the automatic tagging model");
}

TEST(WorkCount, GuardsCountUpAndDownAndTheShutdownWaitsForTheLast) {
    auto state = std::make_shared<AutoTagRuntimeState>(fresh_init());
    // Held in optionals so that each guard can be ended at a chosen point with reset().
    std::optional<AutoTagWorkGuard> a(acquire_auto_tag_work(state));
    std::optional<AutoTagWorkGuard> b(acquire_auto_tag_work(state));
    EXPECT_EQ(*state->active_work.lock(), 2u);
    auto waiter = std::async(std::launch::async, [&] { wait_auto_tag_work_idle(*state); });
    a.reset();
    // One guard is still alive, so the waiter must not have returned. This wait always lasts the
    // full 100 ms when the test passes.
    EXPECT_EQ(waiter.wait_for(milliseconds(100)), std::future_status::timeout);
    b.reset();
    // The 5 seconds are only an upper limit; the wait ends as soon as the waiter returns.
    EXPECT_EQ(waiter.wait_for(milliseconds(5000)), std::future_status::ready);

    // Never below 0, never past the top, and a poisoned count is used as it is.
    { AutoTagWorkGuard moved = acquire_auto_tag_work(state); AutoTagWorkGuard taken(std::move(moved)); }
    // Two guard objects came from one acquisition, since the second took it over by a move. The
    // count must be back at 0 and must not have wrapped round.
    EXPECT_EQ(*state->active_work.lock(), 0u);
    *state->active_work.lock() = UINT64_MAX;
    state->active_work.poison();
    { auto g = acquire_auto_tag_work(state); EXPECT_EQ(*state->active_work.lock(), UINT64_MAX); }
    // At the top the acquisition added nothing, but its release still took one off, which leaves
    // the maximum minus 1.
    EXPECT_EQ(*state->active_work.lock(), UINT64_MAX - 1);
}

TEST(ShutdownSignal, SetsBothFlagsAlsoUnderAPoisonedLock) {
    AutoTagRuntimeState state(fresh_init());
    state.worker_state_lock.poison();
    signal_auto_tag_shutdown(state);
    // The flags can be read without the lock, which this test has made unusable.
    EXPECT_TRUE(state.shutting_down.load());
    EXPECT_TRUE(state.stop_requested.load());
}

TEST_F(English, AdmissionRefusesInItsOrderAndRunsTheStarterUnderTheStateLock) {
    auto admit = [](AutoTagRuntimeState& state, AdmissionDecision decision, bool* started = nullptr) {
        // The decision callback gets the status record and may change it before the starter runs.
        // Here it marks the record as running only when it admits.
        return admit_auto_tag_work(
            state,
            [&](AutoTagStatus& s) {
                if (decision.kind == AdmissionDecision::Kind::Admit) s.running = true;
                return decision;
            },
            [&] {
                // Probed from another thread: which of the two locks the starter runs under.
                if (started)
                    *started = std::async(std::launch::async, [&] {
                                   // The probe has to run on a thread that does not hold the lock.
                                   // Calling get() keeps the starter waiting for the answer, so
                                   // the locks are examined while it is still running.
                                   return !state.worker_state_lock.try_lock().has_value() &&
                                          state.status.try_lock().has_value();
                               }).get();
            });
    };
    {
        AutoTagRuntimeState state(fresh_init());
        bool started = false;
        EXPECT_EQ(admit(state, AdmissionDecision::admit(), &started), std::nullopt);
        EXPECT_TRUE(started);  // worker_state_lock held, status lock free
        EXPECT_TRUE(state.status.lock()->running);
        EXPECT_EQ(admit(state, AdmissionDecision::refuse("busy")), std::optional<std::string>("busy"));
        // An empty result means only that there was no refusal. It is the same for admitted work
        // and for nothing to do, so the caller cannot tell from it whether anything was started.
        EXPECT_EQ(admit(state, AdmissionDecision::nothing_to_do()), std::nullopt);
    }
    {
        AutoTagRuntimeState state(fresh_init());
        // The three checks here break one thing after another without repairing the earlier ones,
        // so each answer shows which test comes first.
        state.status.poison();
        EXPECT_EQ(admit(state, AdmissionDecision::admit()),
                  std::optional<std::string>("Could not get automatic tagging status"));
        signal_auto_tag_shutdown(state);
        // The status lock is still poisoned, yet the answer is now the shutdown one, so shutdown
        // is tested before the status record.
        EXPECT_EQ(admit(state, AdmissionDecision::admit()),
                  std::optional<std::string>("Automatic tagging setup or processing failed. Check the log and try again"));
        state.worker_state_lock.poison();
        // Shutdown is still set, but the unusable state lock answers first. The order is therefore
        // the state lock, shutdown, then the status record.
        EXPECT_EQ(admit(state, AdmissionDecision::admit()),
                  std::optional<std::string>("Could not get automatic tagging status"));
    }
}

TEST(ThreadRecord, EndedThreadsAreDroppedWhenANewOneIsRecorded) {
    AutoTagRuntime runtime(fresh_init());
    std::atomic<int> finished{0};
    for (int i = 0; i < 3; ++i) runtime.start_thread([&] { ++finished; });
    ASSERT_TRUE(kestil::testing::eventually([&] { return finished.load() == 3; }));
    // The counter rises inside the body, a moment before the thread has really ended. Without this
    // pause a thread could still count as running when the next one is recorded.
    std::this_thread::sleep_for(milliseconds(200));  // past the end of each body
    std::promise<void> release;
    // A shared future can be copied, so both threads below can wait on the same release.
    auto gate = release.get_future().share();
    runtime.start_thread([gate] { gate.wait(); });
    // The three ended threads are dropped as the fourth is recorded, so the count is 1 and not 4.
    EXPECT_EQ(runtime.recorded_threads(), 1u);
    runtime.start_thread([gate] { gate.wait(); });
    EXPECT_EQ(runtime.recorded_threads(), 2u);
    // Must come before the joins, as both threads wait on the gate and a join would never return.
    release.set_value();
    // Hands the threads over to the caller and leaves the record empty, so joining them becomes
    // the caller's task.
    auto threads = runtime.take_threads();
    ASSERT_TRUE(threads.ok());
    for (auto& t : *threads) EXPECT_TRUE(t.join().ok());
    EXPECT_EQ(runtime.recorded_threads(), 0u);
}

TEST(ThreadRecord, AnAbnormalEndIsReportedAtTheJoin) {
    AutoTagRuntime runtime(fresh_init());
    // An exception that leaves a plain std::thread ends the process. Here it has to be caught and
    // kept, so that the join can return its text as an error.
    runtime.start_thread([] { throw std::runtime_error("scan thread failed"); });
    auto threads = runtime.take_threads();
    ASSERT_TRUE(threads.ok());
    ASSERT_EQ(threads->size(), 1u);
    auto joined = (*threads)[0].join();
    ASSERT_FALSE(joined.ok());
    EXPECT_EQ(joined.error(), "scan thread failed");
}

TEST(CountProcessedPhoto, SaturatesAndShowsTheCount) {
    AutoTagRuntimeState state(fresh_init());
    // One below the maximum: the first call reaches the top and the second must stay there instead
    // of wrapping to 0.
    std::uint32_t counter = UINT32_MAX - 1;
    count_processed_photo(state, counter);
    count_processed_photo(state, counter);
    EXPECT_EQ(counter, UINT32_MAX);
    EXPECT_EQ(state.status.lock()->done, UINT32_MAX);
    state.status.poison();
    counter = 0;
    count_processed_photo(state, counter);
    // The caller's counter still goes up when the status lock is unusable. Only the shown count
    // stays at its old value.
    EXPECT_EQ(counter, 1u);
    EXPECT_EQ(state.status.lock()->done, UINT32_MAX);
}

TEST(RuntimeRelease, ReleasingTheHolderEndsTheRunningWorkerAndItsChildren) {
    kestil::testing::WorkerRig rig(R"(
import subprocess
child = subprocess.Popen(["sleep", "60"])
send({"type": "ready", "child": child.pid})
time.sleep(60)
)");
    auto init = fresh_init();
    // The worker must run with the files of the rig, so its layout replaces the made-up one before
    // the runtime is built.
    init.layout = rig.state->layout;
    auto runtime = std::make_unique<AutoTagRuntime>(std::move(init));
    // A second owner of the state, so the flags and the process record can still be read after the
    // runtime is gone.
    auto state = runtime->state();
    auto session = start_worker_process(*state, rig.launch());
    ASSERT_TRUE(session.ok()) << session.error();
    // The ready line shows that the script has already started its child, and it carries the
    // child's pid. Releasing the holder earlier could miss the child.
    auto ready = read_worker_json_line(*state, session->lines, milliseconds(20000));
    ASSERT_TRUE(ready.ok()) << ready.error();
    const long child = (*ready)["child"].get<long>();
    // Read before the release, while the process record is still filled. The lambda holds the lock
    // only for this read.
    const long pid = [&] { return static_cast<long>((*state->current_process.lock())->pid()); }();

    runtime.reset();
    EXPECT_TRUE(state->shutting_down.load());
    EXPECT_TRUE(state->stop_requested.load());
    // Both processes would sleep for 60 seconds on their own, so their end must come from the
    // release. They do not vanish at once, so the check is repeated until it holds or its time
    // runs out.
    EXPECT_TRUE(kestil::testing::eventually(
        [&] { return !kestil::testing::process_running(pid) && !kestil::testing::process_running(child); }));
}
