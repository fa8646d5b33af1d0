// The process runner: exit codes and output capture, large outputs on both pipes,
// and that no member of the child's process group survives any way the run ends.
#include "platform/process/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/unique_fd.h"
#include "tests/support/fake_program.h"
#include "tests/support/temp_dir.h"

namespace kestil::platform {
namespace {

using kestil::testing::eventually;
using kestil::testing::process_ended;
using kestil::testing::read_text;
using kestil::testing::TempDir;
using kestil::testing::write_script;

// Runs small shell scripts through run_process and checks both the result it returns and which
// processes are left afterwards. Scripts that start a background process write its pid to a file,
// and the test follows that pid once the run is over. Those checks poll with eventually, since a
// killed process may take a moment to disappear. RunLimits is how a test sets a time limit, a stop
// callback or descriptors to pass on; the path search at the end starts no process at all.
std::string text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

ProcessSpec script(const std::string& path, std::vector<std::string> args = {}) {
    return ProcessSpec{path, std::move(args), StdinMode::Null};
}

TEST(ChildProcess, ReportsExitCodeAndBothStreams) {
    TempDir dir;
    struct Case {
        const char* body;
        std::uint32_t code;
        const char* out;
        const char* err;
    } cases[] = {
        {"echo hello; exit 0\n", 0, "hello\n", ""},
        {"echo oops >&2; exit 1\n", 1, "", "oops\n"},
        {"printf a; printf b >&2; exit 7\n", 7, "a", "b"},
        {"cat; echo \"[$1]\"\n", 0, "[x y]\n", ""},          // stdin is /dev/null; args arrive whole
        {"kill -TERM $$\n", 128 + 15, "", ""},                // a signal ends it
    };
    // Each script gets the single argument "x y", though only the cat case prints it; the brackets
    // would show "[x]" if it had been split at the space.
    for (const auto& c : cases) {
        const auto prog = write_script(dir.file("p.sh"), c.body);
        auto run = run_process(script(prog, {"x y"}), {});
        ASSERT_TRUE(run.ok()) << c.body << run.error();
        // A script killed by a signal also counts as Exited; only the code tells, 128 + 15 = 143
        // for SIGTERM.
        EXPECT_EQ(run->end, RunEnd::Exited) << c.body;
        EXPECT_EQ(run->exit_code, c.code) << c.body;
        EXPECT_EQ(text(run->out), c.out) << c.body;
        EXPECT_EQ(text(run->err), c.err) << c.body;
    }
}

TEST(ChildProcess, DrainsMegabytesOnBothPipesWithoutDeadlock) {
    TempDir dir;
    // Interleaved writes larger than a pipe buffer on both streams.
    const auto prog = write_script(dir.file("big.sh"),
                                   "i=0; while [ $i -lt 40 ]; do head -c 100000 /dev/zero; "
                                   "head -c 100000 /dev/zero >&2; i=$((i+1)); done\n");
    // 40 rounds of 100000 bytes make 4000000 on each stream. Reading one stream to its end before
    // the other would hang: the script would block on the full pipe nobody reads, and the first
    // stream would never end.
    auto run = run_process(script(prog), {});
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->exit_code, 0u);
    EXPECT_EQ(run->out.size(), 4000000u);
    EXPECT_EQ(run->err.size(), 4000000u);
}

TEST(ChildProcess, TimeOutKillsTheWholeGroup) {
    TempDir dir;
    const auto pidfile = dir.file("child.pid");
    // $! is the background sleep. The second sleep keeps the script itself alive, so only the time
    // limit can end the run.
    const auto prog = write_script(dir.file("hang.sh"), "sleep 1000 &\necho $! > " + pidfile + "\nsleep 1000\n");
    RunLimits limits;
    limits.timeout = std::chrono::milliseconds(300);
    auto run = run_process(script(prog), limits);
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->end, RunEnd::TimedOut);
    // The limit must leave the script time to write its pid, because stol throws on an empty text.
    const long child = std::stol(read_text(pidfile));
    EXPECT_TRUE(eventually([&] { return process_ended(child); })) << "background child " << child << " survived";
}

TEST(ChildProcess, StopRequestKillsTheWholeGroup) {
    TempDir dir;
    const auto pidfile = dir.file("child.pid");
    const auto prog = write_script(dir.file("hang.sh"), "sleep 1000 &\necho $! > " + pidfile + "\nsleep 1000\n");
    // Atomic because the stopper thread writes it while the run's callback reads it.
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        // Stopping before the pid is written could end the script before its background child
        // exists, and the test would have nothing to follow.
        eventually([&] { return !read_text(pidfile).empty(); });
        stop = true;
    });
    RunLimits limits;
    limits.should_stop = [&] { return stop.load(); };
    auto run = run_process(script(prog), limits);
    // Joined before the first ASSERT, as an early return with a joinable thread would terminate
    // the test program.
    stopper.join();
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->end, RunEnd::Stopped);
    const long child = std::stol(read_text(pidfile));
    EXPECT_TRUE(eventually([&] { return process_ended(child); }));
}

TEST(ChildProcess, LeftoverChildHoldingThePipeNeitherHangsTheRunNorSurvives) {
    TempDir dir;
    const auto pidfile = dir.file("child.pid");
    // The background sleep inherits stdout: reading to its end would wait for it.
    const auto prog = write_script(dir.file("leave.sh"), "sleep 1000 &\necho $! > " + pidfile + "\necho done\nexit 3\n");
    auto run = run_process(script(prog), {});
    ASSERT_TRUE(run.ok()) << run.error();
    // The script's own exit decides the result: code 3 and the output so far are returned although
    // the sleep still holds the pipe open.
    EXPECT_EQ(run->end, RunEnd::Exited);
    EXPECT_EQ(run->exit_code, 3u);
    EXPECT_EQ(text(run->out), "done\n");
    const long child = std::stol(read_text(pidfile));
    EXPECT_TRUE(eventually([&] { return process_ended(child); }));
}

TEST(ChildProcess, TheChildDiesWithTheProcessThatStartedIt) {
    // The fast style forks from this point, so the child shares dir and pidfile with us. The
    // threadsafe style would run the test again from its start, with a TempDir made anew.
    GTEST_FLAG_SET(death_test_style, "fast");
    TempDir dir;
    const auto pidfile = dir.file("child.pid");
    // The program outlives nothing: it records itself, kills the process that runs it, and waits.
    const auto prog = write_script(dir.file("orphan.sh"),
                                   "echo $$ > " + pidfile + ".tmp; mv " + pidfile + ".tmp " + pidfile +
                                       "\nkill -9 $PPID\n"
                                       // Waits on with nothing of the test's open.
                                       "exec python3 -c 'import os, time; os.closerange(3, 65536); time.sleep(1000)'\n");
    // SIGKILL gives the forked process no chance to clean up, so the program's end cannot come
    // from code in run_process that follows the wait. If the run returns after all, _Exit(0) makes
    // the expectation fail.
    EXPECT_EXIT(
        {
            (void)run_process(script(prog), {});
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    // Existence is enough to go on: the script writes a .tmp file and renames it, so the pid file
    // appears with its content complete.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(pidfile); }));
    const long child = std::stol(read_text(pidfile));
    EXPECT_TRUE(eventually([&] { return process_ended(child); }));
}

TEST(ChildProcess, InheritedDescriptorsReachTheChildUnderTheirNumbers) {
    TempDir dir;
    const auto out_path = dir.file("out");
    // With O_CLOEXEC our own descriptor does not outlive exec by itself; the script can write to 3
    // only through the mapping given in inherited.
    UniqueFd out(::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(out.valid());
    // If descriptor 4 were open, the script would say so on stdout, which must stay empty. The
    // final exit 0 is needed because the failed test before it would otherwise set the exit code.
    const auto prog = write_script(dir.file("writes.sh"), "echo to-three >&3\n[ -e /proc/self/fd/4 ] && echo four-open\nexit 0\n");
    RunLimits limits;
    limits.inherited.push_back({out.get(), 3});
    auto run = run_process(script(prog), limits);
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->exit_code, 0u);
    EXPECT_EQ(text(run->out), "");  // nothing else of ours was open in the child
    EXPECT_EQ(read_text(out_path), "to-three\n");
}

TEST(ChildProcess, ProgramThatCannotStartIsAnError) {
    TempDir dir;
    auto run = run_process(script(dir.file("missing")), {});
    ASSERT_FALSE(run.ok());
    // The failed start surfaces as an error carrying the system's number, 2 for a missing file,
    // and not as a run with a shell-like exit code.
    EXPECT_NE(run.error().find("(os error 2)"), std::string::npos) << run.error();
}

TEST(ChildProcess, PathSearchSkipsRelativeAndEmptyEntriesAndNonExecutables) {
    TempDir dir;
    const std::string a = dir.file("a"), b = dir.file("b");
    std::filesystem::create_directories(a);
    std::filesystem::create_directories(b);
    // A file written this way has no execute bit, so the search must pass over it and go on to b.
    std::ofstream(a + "/tool") << "not executable";
    write_script(b + "/tool", "exit 0\n");
    // The path holds two empty entries, a relative one, then a and b. The result also shows that
    // the slash after b is not doubled.
    EXPECT_EQ(find_program_in_path("tool", "::relative:" + a + ":" + b + "/"), b + "/tool");
    EXPECT_EQ(find_program_in_path("tool", a), std::nullopt);
    // A directory of that name is not a program.
    std::filesystem::create_directories(a + "/dir");
    // Folders normally carry execute bits, so a check of permissions alone would accept this one.
    EXPECT_EQ(find_program_in_path("dir", a), std::nullopt);
}

}  // namespace
}  // namespace kestil::platform
