// Admission of a preparation and the status its thread leaves: complete, failed with the
// user's message, or cancelled after a stop; the shutdown finds and joins the thread.
#include <gtest/gtest.h>

#include <thread>

#include "analysis/tags/runtime/auto_tag_runtime.h"
#include "analysis/tags/runtime/worker_slot.h"
#include "analysis/tags/setup/model_preparation.h"
#include "common/i18n.h"
#include "tests/support/auto_tags/setup_rig.h"

using namespace kestil;
using namespace kestil::tags;
using kestil::testing::eventually;
using kestil::testing::SetupRig;

namespace {

// Runs begin_auto_tag_prepare on real runtimes whose interpreter candidates are small shell
// scripts, so that a preparation fails, hangs or blocks at a chosen step. Most tests admit a
// preparation, act on the shared state (stop flag, queue, child process), join the recorded thread
// and only then read the final status. That order matters, because the thread writes the status
// until it ends. The last test needs no thread and calls the completion step directly on a plain
// status and queue. Messages are compared as English text, so the locale is switched around each
// test.
class ModelPreparation : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(i18n::set_locale("en").ok()); }
    void TearDown() override { ASSERT_TRUE(i18n::set_locale("ja").ok()); }

    // The runtime works in the rig's folders, so the tests declare the rig first and it outlives
    // the runtime.
    std::shared_ptr<AutoTagRuntime> runtime_for(const SetupRig& rig, AutoTagStatus status = {}) {
        AutoTagRuntimeInit init;
        init.layout = rig.layout();
        init.status = std::move(status);
        return std::make_shared<AutoTagRuntime>(std::move(init));
    }

    static AutoTagStatus status(const std::shared_ptr<AutoTagRuntime>& runtime) { return runtime->status(); }

    // Waits for the thread's end the way the shutdown does.
    static void join_all(AutoTagRuntime& runtime) {
        // Taking the threads hands them to the caller, who must join them. A failed ASSERT in here
        // leaves only this helper, and the calling test goes on.
        auto threads = runtime.take_threads();
        ASSERT_TRUE(threads.ok());
        for (auto& t : *threads) ASSERT_TRUE(t.join().ok());
        runtime.wait_work_idle();
    }
};

}  // namespace

// No refusal does not mean that a thread was started: a ready or already preparing runtime answers
// nullopt and records none. The first case sets running as well as ready, so it also shows that
// ready wins over the refusal that running alone brings.
TEST_F(ModelPreparation, AdmissionFollowsTheFlags) {
    SetupRig rig;
    struct Case {
        const char* name;
        AutoTagStatus status;
        std::optional<std::string> refusal;
    } cases[] = {
        {"ready", [] { AutoTagStatus s; s.ready = true; s.running = true; return s; }(), std::nullopt},
        {"preparing", [] { AutoTagStatus s; s.preparing = true; return s; }(), std::nullopt},
        {"running", [] { AutoTagStatus s; s.running = true; return s; }(), "Automatic tagging is already running"},
    };
    for (const auto& c : cases) {
        auto runtime = runtime_for(rig, c.status);
        EXPECT_EQ(begin_auto_tag_prepare(runtime, rig.settings()), c.refusal) << c.name;
        EXPECT_EQ(status(runtime), c.status) << c.name;
        EXPECT_EQ(runtime->recorded_threads(), 0u) << c.name;
    }
    auto closing = runtime_for(rig);
    closing->signal_shutdown();
    EXPECT_EQ(begin_auto_tag_prepare(closing, rig.settings()),
              "Automatic tagging setup or processing failed. Check the log and try again");
    auto broken = runtime_for(rig);
    // A poisoned state lock must come back as a message, with no thread started.
    broken->state()->worker_state_lock.poison();
    EXPECT_EQ(begin_auto_tag_prepare(broken, rig.settings()), "Could not get automatic tagging status");
    EXPECT_EQ(broken->recorded_threads(), 0u);
}

TEST_F(ModelPreparation, AFailedPreparationShowsTheUsersMessage) {
    SetupRig rig;
    auto runtime = runtime_for(rig);
    runtime->state()->stop_requested.store(true);  // left from an earlier stop: admission clears it
    auto settings = rig.settings();
    // The script answers the version probe with 3.8, below the supported range, so the thread ends
    // before any environment is made.
    settings.interpreters.candidates = {{rig.script("old", "echo 3.8\n"), {}}};
    ASSERT_EQ(begin_auto_tag_prepare(runtime, settings), std::nullopt);
    // Copied before the join, since the thread clears preparing when it ends.
    const AutoTagStatus admitted = status(runtime);
    EXPECT_EQ(runtime->recorded_threads(), 1u);
    join_all(*runtime);

    EXPECT_TRUE(admitted.preparing);
    AutoTagStatus s = status(runtime);
    EXPECT_FALSE(s.preparing);
    EXPECT_FALSE(s.ready);
    EXPECT_EQ(s.failed, 1u);
    EXPECT_EQ(s.prepare_stage, "failed");
    EXPECT_EQ(s.prepare_done, 0u);
    EXPECT_EQ(s.prepare_total, std::nullopt);
    EXPECT_EQ(s.message,
              "Python 3.8 is not supported by automatic tagging. Install Python 3.10–3.14 and try again");

    // The next admitted preparation starts the counts afresh.
    settings.interpreters.candidates = {{rig.script("never", "exec sleep 60\n"), {}}};
    // The first thread had to be joined before this: with preparing still set, admission would
    // also answer nullopt but start nothing. The sleeping script holds the new thread in the probe
    // while the status is read, and failed goes from 1 back to 0.
    ASSERT_EQ(begin_auto_tag_prepare(runtime, settings), std::nullopt);
    s = status(runtime);
    EXPECT_TRUE(s.preparing);
    EXPECT_EQ(s.failed, 0u);
    EXPECT_EQ(s.prepare_stage, "python_venv");
    EXPECT_EQ(s.message, "Preparing the automatic tagging runtime and model");
    runtime->state()->stop_requested.store(true);
    join_all(*runtime);
}

TEST_F(ModelPreparation, AStopDuringAStepEndsItAsCancelled) {
    SetupRig rig;
    auto runtime = runtime_for(rig);
    {
        // The block releases the queue's lock before the preparation starts. The two ids are there
        // to show that a cancelled preparation empties the queue.
        auto queue = runtime->state()->queued_ids.lock();
        *queue = {4, 5};
    }
    auto settings = rig.settings();
    // The script touches this file only when called without -c, so its appearance proves that the
    // probe is over and the environment step is running.
    const std::string started = rig.dir.file("started");
    // A good version, then an environment step that never ends by itself.
    settings.interpreters.candidates = {
        {rig.script("python", "[ \"$1\" = -c ] && { echo 3.11; exit 0; }\ntouch " + started + "\nexec sleep 60\n"),
         {}}};
    ASSERT_EQ(begin_auto_tag_prepare(runtime, settings), std::nullopt);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(started); }));
    EXPECT_EQ(status(runtime).prepare_stage, "python_venv");

    // The flag is set before the child is ended, so a thread that finds its child gone already
    // sees the stop and reports cancelled, not failed.
    runtime->state()->stop_requested.store(true);  // what the stop command does, with ending the child
    end_current_process(*runtime->state());
    join_all(*runtime);
    const AutoTagStatus s = status(runtime);
    EXPECT_FALSE(s.preparing);
    EXPECT_FALSE(s.ready);
    EXPECT_EQ(s.prepare_stage, "cancelled");
    EXPECT_EQ(s.message, "Setup stopped. Run it again to retry from where it left off");
    EXPECT_TRUE(runtime->state()->queued_ids.lock()->empty());
    EXPECT_FALSE(runtime->state()->current_process.lock()->has_value());
}

TEST_F(ModelPreparation, TheShutdownEndsARunningPreparation) {
    SetupRig rig;
    auto runtime = runtime_for(rig);
    auto settings = rig.settings();
    settings.interpreters.candidates = {{rig.script("hangs", "exec sleep 60\n"), {}}};
    // With a limit of ten minutes and a script of 60 seconds, only the shutdown can end the probe
    // within the five seconds checked below.
    settings.interpreters.probe_limit = std::chrono::minutes(10);
    ASSERT_EQ(begin_auto_tag_prepare(runtime, settings), std::nullopt);
    // Gives the thread time to reach the probe, which leaves no file to wait for.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto started = std::chrono::steady_clock::now();
    runtime->signal_shutdown();
    runtime->end_worker_in_place();
    join_all(*runtime);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(status(runtime).prepare_stage, "cancelled");
}

TEST_F(ModelPreparation, CompletionTakesTheQueuedPhotos) {
    std::vector<std::int64_t> queue = {1, 2, 3};
    AutoTagStatus s;
    s.queued = true;
    s.failed = 4;
    s.current_file = "/p/a.jpg";
    // The ids are moved out in order and the queue is left empty; because there were some, running
    // is set and scanning follows at once.
    EXPECT_EQ(complete_auto_tag_prepare(s, queue), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_TRUE(queue.empty());
    EXPECT_TRUE(s.ready);
    EXPECT_TRUE(s.running);
    EXPECT_FALSE(s.queued);
    EXPECT_EQ(s.failed, 0u);
    EXPECT_EQ(s.current_file, std::nullopt);
    EXPECT_EQ(s.message, "Scanning photos");

    AutoTagStatus empty;
    // The same queue, now empty, gives the other outcome: ready, but not running.
    EXPECT_TRUE(complete_auto_tag_prepare(empty, queue).empty());
    EXPECT_TRUE(empty.ready);
    EXPECT_FALSE(empty.running);
    EXPECT_EQ(empty.message, "Model setup is complete and it is ready to use offline");
}
