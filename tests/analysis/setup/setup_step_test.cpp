// One set-up step against stand-in programs: its log, its stage, its failures, and a stop
// that ends the step's whole process group.
#include <gtest/gtest.h>

#include <thread>

#include "analysis/tags/runtime/worker_slot.h"
#include "analysis/tags/setup/setup_step.h"
#include "tests/support/auto_tags/setup_rig.h"

using namespace kestil;
using namespace kestil::tags;
using kestil::testing::eventually;
using kestil::testing::process_ended;
using kestil::testing::read_text;
using kestil::testing::SetupRig;
using kestil::testing::write_file;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// Goes to the child of each step started through run() below. The first test's script prints both
// values, so the "1 1" in its log proves that they arrive.
const std::vector<platform::EnvChange> kEnv = {{"PYTHONUTF8", "1"}, {"PIP_NO_INDEX", "1"}};

// Creates the layout folder first because the log is opened inside it. The call blocks until the
// step ends, so tests that interrupt a running step do it from a second thread.
Status run(SetupRig& rig, const std::string& program, const std::string& log, std::vector<std::string> args = {}) {
    std::filesystem::create_directories(rig.layout().folder);
    return run_setup_step(*rig.state, program, args, log, kEnv);
}

}  // namespace

TEST(SetupStep, BothStreamsGoToItsLogAndItsStageIsShown) {
    SetupRig rig;
    // Prints its argument, both environment values and a line on stderr. If read got a line from
    // standard input, "stdin-open" would land in the log, so the exact log text also shows that
    // the step has no input. The last exit 0 is needed because the failed read would otherwise be
    // the script's status.
    const std::string program = rig.script(
        "step", "echo \"out $1 $PYTHONUTF8 $PIP_NO_INDEX\"\necho err >&2\nread x && echo stdin-open\nexit 0\n");
    // The log's name decides the stage shown, and a name outside the known three, here
    // "other.log", is shown as dependencies.
    for (const auto& [log, stage] : std::vector<std::pair<std::string, std::string>>{
             {kVenvLog, "python_venv"}, {kPipLog, "pip_upgrade"}, {kDependenciesLog, "dependencies"},
             {"other.log", "dependencies"}}) {
        ASSERT_TRUE(run(rig, program, log, {"a1"}).ok());
        EXPECT_EQ(read_text(rig.layout().folder + "/" + log), "out a1 1 1\nerr\n") << log;
        EXPECT_EQ(rig.status_stage(), stage);
        // The slot for the running process must be empty again after a step that ended by itself.
        EXPECT_FALSE(rig.state->current_process.lock()->has_value());
    }
}

TEST(SetupStep, EachRunStartsItsLogAfresh) {
    SetupRig rig;
    // Longer than the new text on purpose: a log opened without truncation would keep the tail of
    // this line, and an appending one would keep all of it.
    write_file(rig.layout().folder + "/" + kPipLog, "an older run wrote much more than this\n");
    ASSERT_TRUE(run(rig, rig.script("step", "echo new\n"), kPipLog).ok());
    EXPECT_EQ(read_text(rig.layout().folder + "/" + kPipLog), "new\n");
}

TEST(SetupStep, FailuresSayWhatFailed) {
    SetupRig rig;
    const std::string log_path = rig.layout().folder + "/" + kDependenciesLog;
    auto failed = run(rig, rig.script("fails", "echo 'No matching distribution' >&2\nexit 3\n"), kDependenciesLog);
    ASSERT_FALSE(failed.ok());
    // The message leaves out exit code 3 and the program's own words. It names the log, where the
    // stderr text is found.
    EXPECT_EQ(failed.error(), "Python environment setup failed. See log: " + log_path);
    EXPECT_EQ(read_text(log_path), "No matching distribution\n");

    // Nothing creates this file, so the launch itself fails. That error starts with the program's
    // path and ends with the system's text for error 2.
    const std::string missing = rig.dir.file("no-such-python");
    auto launch = run(rig, missing, kVenvLog);
    ASSERT_FALSE(launch.ok());
    EXPECT_EQ(launch.error(), missing + "_launch_failed: No such file or directory (os error 2)");

    std::filesystem::create_directories(rig.layout().folder + "/" + kPipLog);  // a folder where the log goes
    auto log = run(rig, rig.script("ok", "exit 0\n"), kPipLog);
    ASSERT_FALSE(log.ok());
    // rfind from position 0 is a starts-with test, so only the fixed prefix is compared and the
    // system's own wording after it stays free.
    EXPECT_EQ(log.error().rfind("auto_tag_setup_log_create_failed: ", 0), 0u) << log.error();
}

TEST(SetupStep, AStopEndsTheStepWithEverythingItStarted) {
    SetupRig rig;
    const std::string pids = rig.dir.file("pids");
    // Writes the pid of the background sleep, then the shell's own, to a temporary name and
    // renames it, so a reader that sees the file finds both pids. The wait keeps the shell alive
    // beside its child.
    const std::string program =
        rig.script("slow", "sleep 60 &\necho $! > " + pids + ".tmp\necho $$ >> " + pids + ".tmp\nmv " + pids +
                               ".tmp " + pids + "\nwait\n");
    std::thread stopper([&] {
        // Waiting for the pids makes the stop hit a running group and not a step that has yet to
        // start.
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(pids); }));
        // The flag stays set for the rest of the test, and the second run below depends on that.
        rig.state->stop_requested.store(true);
    });
    const auto started = Clock::now();
    auto stopped = run(rig, program, kDependenciesLog);
    stopper.join();
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error(), kSetupCancelled);
    // The script would sleep for 60 seconds, so ending within 10 shows that the stop cut it short.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
    std::istringstream ids(read_text(pids));
    long child = 0, shell = 0;
    // Same order as the script writes them: the sleep first, the shell second.
    ids >> child >> shell;
    // The group is killed at once; an orphaned grandchild may take a moment to be reaped.
    EXPECT_TRUE(eventually([&] { return process_ended(child); }));
    EXPECT_TRUE(eventually([&] { return process_ended(shell); }));
    EXPECT_FALSE(rig.state->current_process.lock()->has_value());

    // Stopped before it starts: nothing runs and no log is made.
    std::filesystem::remove(rig.layout().folder + "/" + kVenvLog);
    // stop_requested is still true here, so the step is refused up front. Its script would leave
    // the file "ran" as a trace.
    EXPECT_EQ(run(rig, rig.script("never", "touch " + rig.dir.file("ran") + "\n"), kVenvLog).error(),
              kSetupCancelled);
    EXPECT_FALSE(std::filesystem::exists(rig.dir.file("ran")));
    EXPECT_FALSE(std::filesystem::exists(rig.layout().folder + "/" + kVenvLog));
}

TEST(SetupStep, AChildThatMeetsTheShutdownIsEndedAtRegistration) {
    SetupRig rig;
    // Only shutting_down is set and stop_requested stays false, yet the result is the same
    // cancelled error.
    rig.state->shutting_down.store(true);  // as if the signal came while the step was starting
    auto refused = run(rig, rig.script("slow", "exec sleep 60\n"), kPipLog);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), kSetupCancelled);
    EXPECT_FALSE(rig.state->current_process.lock()->has_value());

    // Needs a rig of its own, since the first one is shutting down. The script would succeed, so
    // the error can come only from the poisoned lock.
    SetupRig poisoned;
    poisoned.state->worker_state_lock.poison();
    EXPECT_EQ(run(poisoned, poisoned.script("ok", "exit 0\n"), kPipLog).error(), kWorkerStateLockFailed);
}

TEST(SetupStep, AStepWhoseChildWasTakenAwayEnds) {
    SetupRig rig;
    const std::string started_file = rig.dir.file("started");
    std::thread taker([&] {
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(started_file); }));
        // Ends the child while run() is waiting for it. With no stop flag set the step reports
        // kSetupProcessExited and not kSetupCancelled.
        end_current_process(*rig.state);  // as another thread could, without the stop flag
    });
    auto ended = run(rig, rig.script("slow", "touch " + started_file + "\nexec sleep 60\n"), kPipLog);
    taker.join();
    ASSERT_FALSE(ended.ok());
    EXPECT_EQ(ended.error(), kSetupProcessExited);
}
