// The Linux process runner: fork and exec into a new process group with the parent-death
// signal armed, close-on-exec pipes drained with poll, the group killed before the leader is reaped (so its id cannot
// have been reused by the time we signal it).
#include "platform/process/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "platform/os_error.h"
#include "platform/process/pipe_io.h"
#include "platform/process/spawn_attributes.h"
#include "platform/unique_fd.h"

namespace kestil::platform {

namespace {

using Fd = UniqueFd;

// Both output pipes and what has been read from them.
struct Outputs {
    Fd out;
    Fd err;
    std::vector<std::uint8_t> out_bytes;
    std::vector<std::uint8_t> err_bytes;
    bool all_closed() const { return !out.valid() && !err.valid(); }
};

// Waits up to `wait_ms` for data and reads what is there. Returns the read error's
// errno, or 0. Sets `got_data` when anything (data or an end) arrived.
int pump(Outputs& o, int wait_ms, bool& got_data) {
    got_data = false;
    pollfd fds[2];
    Fd* owners[2];
    std::vector<std::uint8_t>* sinks[2];
    nfds_t n = 0;
    if (o.out.valid()) {
        fds[n] = {o.out.get(), POLLIN, 0};
        owners[n] = &o.out;
        sinks[n++] = &o.out_bytes;
    }
    if (o.err.valid()) {
        fds[n] = {o.err.get(), POLLIN, 0};
        owners[n] = &o.err;
        sinks[n++] = &o.err_bytes;
    }
    const int ready = ::poll(n ? fds : nullptr, n, wait_ms);
    if (ready < 0) return errno == EINTR ? 0 : errno;
    for (nfds_t i = 0; i < n; ++i) {
        if (fds[i].revents == 0) continue;
        got_data = true;
        std::uint8_t buf[65536];
        ssize_t got;
        do {
            got = ::read(fds[i].fd, buf, sizeof buf);
        } while (got < 0 && errno == EINTR);
        if (got < 0) return errno;
        if (got == 0) {
            owners[i]->reset();
        } else {
            sinks[i]->insert(sinks[i]->end(), buf, buf + got);
        }
    }
    return 0;
}

// Reads the rest once every writer should be gone. A writer that escaped the group
// (a new session) could hold a pipe open for ever, so a quiet second ends the wait.
int drain_rest(Outputs& o) {
    int quiet_polls = 0;
    while (!o.all_closed() && quiet_polls < 10) {
        bool got = false;
        if (int e = pump(o, 100, got)) return e;
        quiet_polls = got ? 0 : quiet_polls + 1;
    }
    return 0;
}

// Kills the group, empties the pipes and reaps the leader.
void kill_and_reap(pid_t pid, Outputs& o) {
    ::killpg(pid, SIGKILL);
    (void)drain_rest(o);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// A descriptor of ours and the number the child sees it under.
struct ChildFd {
    int fd;
    int target;
};

// Only async-signal-safe calls from here to the exec: the child is a copy of a threaded process.
[[noreturn]] void exec_child(pid_t parent, const char* program, char* const* argv, char* const* envp,
                             const std::vector<ChildFd>& fds, bool stdin_null, int report_fd) {
    auto fail = [report_fd](int e) {
        (void)!::write(report_fd, &e, sizeof e);
        ::_exit(127);
    };
    ::setpgid(0, 0);
    // The parent may have died before the signal was armed: then nobody would send it.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
    if (::getppid() != parent) ::_exit(127);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s : kChildDefaultSignals) ::sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (stdin_null) {
        const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null_fd < 0) fail(errno);
        if (null_fd == STDIN_FILENO ? ::fcntl(null_fd, F_SETFD, 0) < 0 : ::dup2(null_fd, STDIN_FILENO) < 0) fail(errno);
    }
    // First out of the way of every target number, then into place (dup2 clears close-on-exec).
    constexpr std::size_t kMaxFds = 16;
    int moved[kMaxFds];
    const std::size_t n = fds.size() < kMaxFds ? fds.size() : kMaxFds;
    for (std::size_t i = 0; i < n; ++i) {
        moved[i] = ::fcntl(fds[i].fd, F_DUPFD_CLOEXEC, 64);
        if (moved[i] < 0) fail(errno);
    }
    for (std::size_t i = 0; i < n; ++i)
        if (::dup2(moved[i], fds[i].target) < 0) fail(errno);
    ::execve(program, argv, envp);
    fail(errno);
    ::_exit(127);
}

// fork and exec rather than posix_spawn: only a child of our own can arm the parent-death
// signal before it runs the program. Fails with the exec's error (a missing program included).
Result<pid_t> spawn_dying_with_us(const std::string& program, const std::vector<char*>& argv,
                                  const std::vector<char*>& envp, const std::vector<ChildFd>& fds, bool stdin_null) {
    if (fds.size() > 16) return err(os_error_text(EMFILE));
    auto report = make_pipe();
    if (!report) return err(report.error());
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);  // no handler of ours runs in the child
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0)
        exec_child(parent, program.c_str(), argv.data(), envp.data(), fds, stdin_null, report->write.get());
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) return err(os_error_text(fork_error));
    ::setpgid(pid, pid);  // also here, so the group exists whichever side runs first
    report->write.reset();
    int child_error = 0;
    ssize_t got;
    do {
        got = ::read(report->read.get(), &child_error, sizeof child_error);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof child_error)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return err(os_error_text(child_error));
    }
    return pid;
}

}  // namespace

Result<ProcessRun> run_process(const ProcessSpec& spec, const RunLimits& limits) {
    auto out_pipe = make_pipe();
    if (!out_pipe) return err(out_pipe.error());
    auto err_pipe = make_pipe();
    if (!err_pipe) return err(err_pipe.error());

    std::vector<char*> argv = child_argv(spec.program, spec.args);

    std::vector<std::string> env = environment_with(limits.env);
    std::vector<char*> envp = environment_pointers(env);

    std::vector<ChildFd> fds = {{out_pipe->write.get(), STDOUT_FILENO}, {err_pipe->write.get(), STDERR_FILENO}};
    for (const auto& f : limits.inherited) fds.push_back({f.fd, f.child_fd});
    auto started = spawn_dying_with_us(spec.program, argv, envp, fds, spec.stdin_mode == StdinMode::Null);
    if (!started) return err(started.error());
    const pid_t pid = *started;

    // Only the child keeps the write ends, so an end of file means every writer is gone.
    out_pipe->write.reset();
    err_pipe->write.reset();
    Outputs o{std::move(out_pipe->read), std::move(err_pipe->read), {}, {}};

    const auto start_time = std::chrono::steady_clock::now();
    const int poll_ms = static_cast<int>(std::max<std::int64_t>(1, limits.poll_interval.count()));
    ProcessRun run;
    for (;;) {
        bool got = false;
        if (int e = pump(o, poll_ms, got)) {
            kill_and_reap(pid, o);
            return err(os_error_text(e));
        }
        if (limits.should_stop && limits.should_stop()) {
            kill_and_reap(pid, o);
            run.end = RunEnd::Stopped;
            break;
        }
        siginfo_t info;
        std::memset(&info, 0, sizeof info);
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            const int e = errno;
            if (e == EINTR) continue;
            kill_and_reap(pid, o);
            return err(os_error_text(e));
        }
        if (info.si_pid == pid) {
            // The leader is a zombie, so its group id is still ours to signal: take
            // anything it left behind with it, then read the pipes to their end.
            run.exit_code = exit_code_of(info);
            kill_and_reap(pid, o);
            run.end = RunEnd::Exited;
            break;
        }
        if (limits.timeout && std::chrono::steady_clock::now() - start_time >= *limits.timeout) {
            kill_and_reap(pid, o);
            run.end = RunEnd::TimedOut;
            break;
        }
    }
    run.out = std::move(o.out_bytes);
    run.err = std::move(o.err_bytes);
    return run;
}

std::optional<std::string> current_executable_path() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

bool is_executable_file(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> find_program_in_path(const std::string& name, const std::string& path_value) {
    std::size_t start = 0;
    while (start <= path_value.size()) {
        std::size_t end = path_value.find(':', start);
        if (end == std::string::npos) end = path_value.size();
        std::string dir = path_value.substr(start, end - start);
        start = end + 1;
        if (dir.empty() || dir.front() != '/') continue;
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        std::string candidate = dir == "/" ? "/" + name : dir + "/" + name;
        if (is_executable_file(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace kestil::platform
