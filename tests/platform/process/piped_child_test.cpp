// The long-lived piped child: its pipes and environment, the exit test, and that no
// process of its group survives a kill, its own end or its owner going away.
#include "platform/process/piped_child.h"

#include <gtest/gtest.h>

#include <signal.h>

#include "platform/process/pipe_io.h"
#include "tests/support/fake_program.h"
#include "tests/support/temp_dir.h"

namespace kestil::platform {
namespace {

using kestil::testing::eventually;
using kestil::testing::process_ended;
using kestil::testing::read_text;
using kestil::testing::TempDir;
using kestil::testing::write_script;

// Drives real shell scripts through `PipedChild` and checks both what comes back over the pipes
// and which processes are left running. A test writes a script into a temporary directory, spawns
// it, takes the pipe ends it needs and then ends the child by closing its stdin, killing its group
// or dropping the owner. Scripts that leave a `sleep` behind report its process id, so that the
// test can watch a process that is not its own child. The last test uses the pipe writer alone, on
// a pipe with no reader.
std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        auto got = read_some(fd, buf);
        if (!got || *got == 0) return out;
        out.append(buf, *got);
    }
}

PipedChild spawn_script(const std::string& path, ChildStream in = ChildStream::Pipe, std::vector<EnvChange> env = {}) {
    PipedChildSpec spec;
    spec.program = path;
    spec.in = in;
    spec.env = std::move(env);
    auto child = PipedChild::spawn(spec);
    EXPECT_TRUE(child.ok()) << child.error();
    return std::move(child).value();
}

TEST(PipedChild, TalksOverItsPipesWithTheEnvironmentChanged) {
    TempDir dir;
    ::setenv("KESTIL_TEST_DROPPED", "x", 1);
    // `${NAME-unset}` without a colon gives "unset" only when the variable does not exist; an
    // empty value would print `[]`. The expected `[unset]` therefore shows that a `nullopt` change
    // removes the variable instead of emptying it.
    const std::string script = write_script(dir.file("echo.sh"),
                                            "read line; echo \"got $line $KESTIL_TEST_SET [${KESTIL_TEST_DROPPED-unset}]\"; "
                                            "echo warn >&2; exit 4\n");
    PipedChild child = spawn_script(script, ChildStream::Pipe,
                                    {{"KESTIL_TEST_SET", "yes"}, {"KESTIL_TEST_DROPPED", std::nullopt}});
    UniqueFd in = child.take_stdin(), out = child.take_stdout(), err = child.take_stderr();
    ASSERT_TRUE(write_all(in.get(), "hello\n").ok());
    in.reset();
    // Reading stdout to its end before touching stderr works because the script writes one short
    // line to stderr, which fits in the pipe. A script with much stderr output could block there
    // and never close stdout.
    EXPECT_EQ(read_all(out.get()), "got hello yes [unset]\n");
    EXPECT_EQ(read_all(err.get()), "warn\n");
    EXPECT_EQ(child.wait(), 4u);
    EXPECT_TRUE(child.reaped());
    ::unsetenv("KESTIL_TEST_DROPPED");
}

TEST(PipedChild, TheExitTestDoesNotWaitAndTakesTheGroupsLeftovers) {
    TempDir dir;
    // The background `sleep` inherits the script's stdout, so that pipe stays open as long as the
    // sleep lives. That is why the id is read up to the newline below and not with `read_all`,
    // which would wait for the end of the stream.
    const std::string script =
        write_script(dir.file("leaves.sh"), "sleep 60 & echo $!; read wait_for_us; exit 2\n");
    PipedChild child = spawn_script(script);
    UniqueFd in = child.take_stdin(), out = child.take_stdout();
    std::string first;
    char c;
    while (read_some(out.get(), std::span(&c, 1)).value_or(0) == 1 && c != '\n') first.push_back(c);
    const long leftover = std::stol(first);
    // The script is still blocked in `read` because the test holds the stdin pipe open. An ok
    // result holding no code is how `try_wait` says "still running".
    auto running = child.try_wait();
    ASSERT_TRUE(running.ok());
    EXPECT_FALSE(running->has_value());
    in.reset();  // lets it end
    std::optional<std::uint32_t> code;
    ASSERT_TRUE(eventually([&] {
        auto r = child.try_wait();
        code = r.ok() ? *r : std::nullopt;
        return code.has_value();
    }));
    EXPECT_EQ(code, std::optional<std::uint32_t>(2));
    // The sleep was started by the script, so this process cannot wait for it and has to poll by
    // id. It would run for 60 seconds on its own, so an early end means the group was cleaned up.
    EXPECT_TRUE(eventually([&] { return process_ended(leftover); }));
}

TEST(PipedChild, AKillReachesTheWholeGroup) {
    TempDir dir;
    const std::string grandchild_pid = dir.file("grandchild");
    // The id is written to a `.tmp` file and then renamed in the same directory, so the test sees
    // either no file or the complete number, never a half-written one.
    const std::string script =
        write_script(dir.file("stays.sh"), "sleep 60 & echo $! > " + grandchild_pid + ".tmp; mv " + grandchild_pid +
                                               ".tmp " + grandchild_pid + "; wait\n");
    PipedChild child = spawn_script(script, ChildStream::Null);
    ASSERT_TRUE(eventually([&] { return !read_text(grandchild_pid).empty(); }));
    const long grandchild = std::stol(read_text(grandchild_pid));
    child.kill_group();
    // A death by signal is reported as 128 plus the signal number: SIGKILL is 9, so the code is
    // 137.
    EXPECT_EQ(child.wait(), 128u + SIGKILL);
    EXPECT_TRUE(eventually([&] { return process_ended(grandchild); }));
    child.kill_group();  // after the reap: nothing, whatever has the id now
}

TEST(PipedChild, ItsOwnerGoingAwayEndsIt) {
    TempDir dir;
    const std::string script = write_script(dir.file("forever.sh"), "sleep 60 & echo $!; wait\n");
    long pid = 0, leftover = 0;
    {
        PipedChild child = spawn_script(script, ChildStream::Null);
        pid = child.pid();
        UniqueFd out = child.take_stdout();
        std::string first;
        char c;
        while (read_some(out.get(), std::span(&c, 1)).value_or(0) == 1 && c != '\n') first.push_back(c);
        leftover = std::stol(first);
    }
    // Checked once, without polling: the destructor must have seen the child end before it
    // returned. The leftover sleep is not a direct child, so it gets some time.
    EXPECT_TRUE(process_ended(pid));
    EXPECT_TRUE(eventually([&] { return process_ended(leftover); }));
}

TEST(PipedChild, AMissingProgramIsASpawnError) {
    PipedChildSpec spec;
    spec.program = "/nonexistent/program";
    auto child = PipedChild::spawn(spec);
    ASSERT_FALSE(child.ok());
    EXPECT_EQ(child.error(), "No such file or directory (os error 2)");
}

TEST(PipeIo, AWriteToAGoneReaderFailsWithoutSigpipe) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    UniqueFd read_end(fds[0]), write_end(fds[1]);
    read_end.reset();
    for (bool with_stop : {false, true}) {
        // Runs once with an empty function and once with a stop test that never asks to stop, so
        // that both ways of calling `write_all` meet the closed pipe.
        auto written = write_all(write_end.get(), "x", with_stop ? [] { return false; } : std::function<bool()>());
        ASSERT_FALSE(written.ok());
        EXPECT_EQ(written.error(), "Broken pipe (os error 32)");
    }
    // A SIGPIPE that was delivered with its default action would already have ended the test
    // program. One that was blocked during the write would still be pending, which is what this
    // looks for.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

}  // namespace
}  // namespace kestil::platform
