// Launching a helper directly or through pkexec, and ending it without ever blocking on it.
#include "platform/privileged/helper_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/os_error.h"
#include "platform/process/pipe_io.h"
#include "platform/process/spawn_attributes.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace kestil::platform {

namespace {

// A normal exit keeps its code; death by a signal gives 128 plus the signal number, so SIGKILL (9)
// reads as 137.
std::uint32_t code_of(int status) {
    return WIFEXITED(status) ? static_cast<std::uint32_t>(WEXITSTATUS(status))
                             : 128u + static_cast<std::uint32_t>(WTERMSIG(status));
}

}  // namespace

// In elevated mode the process started is pkexec, with the program and its arguments as pkexec's
// own arguments, so the stored pid is the one pkexec was started with.
Result<HelperProcess> HelperProcess::launch(const HelperLaunch& spec) {
    auto in_pipe = make_pipe();
    if (!in_pipe) return err(in_pipe.error());
    UniqueFd in_read = std::move(in_pipe->read), in_write = std::move(in_pipe->write);

    SpawnAttributes setup;
    posix_spawn_file_actions_adddup2(&setup.actions, in_read.get(), STDIN_FILENO);
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    set_child_signals_and_group(setup, ChildGroup::own_group);

    std::vector<std::string> argv_text;
    if (spec.mode == LaunchMode::elevated) argv_text.push_back(spec.pkexec);
    argv_text.push_back(spec.program);
    argv_text.insert(argv_text.end(), spec.args.begin(), spec.args.end());
    // These pointers refer to the strings in argv_text, so they are collected only after that
    // vector is complete; a later push_back could move the strings.
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), environ);
    // posix_spawn returns its error number instead of setting errno.
    if (rc != 0) return err(local_os_error_text(rc));
    HelperProcess child;
    child.pid_ = pid;
    // With the parent's read end closed, writing to a helper that has gone fails instead of
    // waiting on a pipe nobody reads.
    in_read.reset();
    // A helper that has already gone makes this fail; its end is then seen by the caller.
    (void)write_all(in_write.get(), spec.input);
    return child;
}

// The source is left with pid -1, so its destructor neither kills nor waits for the helper that
// has moved.
HelperProcess::HelperProcess(HelperProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), exit_code_(std::exchange(other.exit_code_, std::nullopt)) {}

HelperProcess& HelperProcess::operator=(HelperProcess&& other) noexcept {
    if (this != &other) {
        release();
        pid_ = std::exchange(other.pid_, -1);
        exit_code_ = std::exchange(other.exit_code_, std::nullopt);
    }
    return *this;
}

HelperProcess::~HelperProcess() { release(); }

std::optional<std::uint32_t> HelperProcess::exit_code() {
    // Once the child is reaped its pid may be reused, so the stored code is returned without
    // another waitpid. An object without a process gives nullopt.
    if (exit_code_ || pid_ <= 0) return exit_code_;
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(pid_, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == pid_) exit_code_ = code_of(status);
    else if (got < 0) exit_code_ = 128u + SIGKILL;  // reaped elsewhere: nothing left to wait for
    return exit_code_;
}

// Polls every 5 ms. The exit check precedes the deadline check, so a limit of zero still looks
// once.
bool HelperProcess::wait_for(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (exit_code()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void HelperProcess::terminate() {
    // Asking for the exit code first keeps the signals from reaching a reaped pid that now belongs
    // to another process. The group signal also reaches children the helper left in its group.
    if (pid_ <= 0 || exit_code()) return;
    ::killpg(pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
}

void HelperProcess::release() {
    if (pid_ <= 0 || exit_code()) {
        pid_ = -1;
        return;
    }
    terminate();
    // Bounds how long a destructor or move assignment waits here. After that a detached thread
    // does the blocking wait, holding its own copy of the pid because this object may be gone by
    // then.
    if (!wait_for(std::chrono::milliseconds(100))) {
        // Not ours to kill (it runs as another user) or slow to go: reaped when it ends.
        std::thread([pid = pid_] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
    pid_ = -1;
}

}  // namespace kestil::platform
