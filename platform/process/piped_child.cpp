// The long-lived piped child: spawn, the exit test that kills the group's leftovers
// before the reap, and the group kill.
#include "platform/process/piped_child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "platform/os_error.h"
#include "platform/process/pipe_io.h"
#include "platform/process/spawn_attributes.h"

namespace kestil::platform {

namespace {

// The name /proc gives a descriptor of the pipe with this inode.
std::string pipe_link_name(ino_t inode) { return "pipe:[" + std::to_string(inode) + "]"; }

// SIGKILL to every other process that holds one of these pipes open.
void kill_holders_of(const std::vector<std::string>& names) {
    namespace fs = std::filesystem;
    const pid_t self = ::getpid();
    std::error_code ec;
    for (fs::directory_iterator procs("/proc", ec), end; !ec && procs != end; procs.increment(ec)) {
        // Process directories in /proc are named by pid, so a name that is empty or has a
        // non-digit, such as "self" or "meminfo", is skipped before stol parses it.
        const std::string name = procs->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        // This process holds the other ends of the same pipes, so without this test it would kill
        // itself.
        if (pid == self) continue;
        // Each process gets its own error code: one that has just ended, or whose descriptors may
        // not be listed, is passed over and the outer scan goes on.
        std::error_code fd_ec;
        for (fs::directory_iterator fds(procs->path() / "fd", fd_ec), fd_end; !fd_ec && fds != fd_end;
             fds.increment(fd_ec)) {
            char target[64];
            const ssize_t n = ::readlink(fds->path().c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            // readlink writes no terminating null, so the length comes from n. A target cut at 63
            // bytes cannot match by mistake, because a pipe name is far shorter.
            const std::string link(target, static_cast<std::size_t>(n));
            bool held = false;
            for (const auto& pipe : names) held = held || link == pipe;
            if (held) {
                ::kill(pid, SIGKILL);
                break;
            }
        }
    }
}

}  // namespace

Result<PipedChild> PipedChild::spawn(const PipedChildSpec& spec) {
    std::optional<Pipe> in, out, errp;
    // Leaves the slot empty unless a pipe was asked for; connect and the code after the spawn read
    // that emptiness as "no pipe".
    auto want = [](ChildStream s, std::optional<Pipe>& slot) -> Status {
        if (s != ChildStream::Pipe) return {};
        auto p = make_pipe();
        if (!p) return err(p.error());
        slot = std::move(*p);
        return {};
    };
    if (auto r = want(spec.in, in); !r) return err(r.error());
    if (auto r = want(spec.out, out); !r) return err(r.error());
    if (auto r = want(spec.err, errp); !r) return err(r.error());

    SpawnAttributes setup;
    // Picks the source of one standard stream: a given descriptor first, then the child's end of
    // the pipe, else /dev/null. A Descriptor stream whose fd is still -1 therefore ends up on
    // /dev/null.
    auto connect = [&](std::optional<Pipe>& p, int target, bool child_reads, int given = -1) {
        if (given >= 0) {
            posix_spawn_file_actions_adddup2(&setup.actions, given, target);
        } else if (p) {
            // The pipe ends close on exec, but the copy dup2 makes on the target number does not,
            // so the child keeps just that copy.
            posix_spawn_file_actions_adddup2(&setup.actions, child_reads ? p->read.get() : p->write.get(), target);
        } else {
            posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", child_reads ? O_RDONLY : O_WRONLY,
                                             0);
        }
    };
    connect(in, STDIN_FILENO, true);
    connect(out, STDOUT_FILENO, false, spec.out == ChildStream::Descriptor ? spec.out_fd : -1);
    connect(errp, STDERR_FILENO, false, spec.err == ChildStream::Descriptor ? spec.err_fd : -1);

    // The child leads its own group, so its pid is also the group id; the killpg calls on pid_
    // depend on this.
    set_child_signals_and_group(setup, ChildGroup::own_group);

    std::vector<char*> argv = child_argv(spec.program, spec.args);
    std::vector<std::string> env = environment_with(spec.env);
    std::vector<char*> envp = environment_pointers(env);

    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, spec.program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
    // posix_spawn returns the error number itself, so rc is used here and not errno.
    if (rc != 0) return err(os_error_text(rc));

    PipedChild child;
    child.pid_ = pid;
    // Only the child keeps its ends, so an end of file means every writer is gone.
    for (auto* p : {&in, &out, &errp}) {
        struct stat st;
        // Both ends of a pipe share one inode, so the name taken from the read end also matches a
        // holder of the write end. This has to come before the moves below, which empty the read
        // ends of out and errp.
        if (*p && ::fstat((*p)->read.get(), &st) == 0) child.pipe_names_.push_back(pipe_link_name(st.st_ino));
    }
    if (in) child.stdin_ = std::move(in->write);
    if (out) child.stdout_ = std::move(out->read);
    if (errp) child.stderr_ = std::move(errp->read);
    return child;
}

// The source is left with pid -1, so its destructor neither kills nor reaps the child that now
// belongs here.
PipedChild::PipedChild(PipedChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      exit_code_(std::exchange(other.exit_code_, std::nullopt)),
      pipe_names_(std::move(other.pipe_names_)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

PipedChild& PipedChild::operator=(PipedChild&& other) noexcept {
    if (this != &other) {
        // The child held so far is killed and reaped before its pid is overwritten; afterwards
        // nothing could reach it. The self-assignment test keeps an object from killing its own
        // child.
        release();
        pid_ = std::exchange(other.pid_, -1);
        exit_code_ = std::exchange(other.exit_code_, std::nullopt);
        pipe_names_ = std::move(other.pipe_names_);
        stdin_ = std::move(other.stdin_);
        stdout_ = std::move(other.stdout_);
        stderr_ = std::move(other.stderr_);
    }
    return *this;
}

PipedChild::~PipedChild() { release(); }

void PipedChild::release() {
    close_pipes();
    // A child whose exit code is known has been reaped and its pid may belong to another process,
    // so it is not signalled.
    if (pid_ > 0 && !exit_code_) {
        kill_group();
        reap_now();
    }
    pid_ = -1;
}

void PipedChild::close_pipes() {
    stdin_.reset();
    stdout_.reset();
    stderr_.reset();
}

// Sends the signals without reaping, so exit_code_ stays empty until try_wait, wait or release
// collects the child.
void PipedChild::kill_group() {
    if (pid_ <= 0 || exit_code_) return;
    ::killpg(pid_, SIGKILL);
    ::kill(pid_, SIGKILL);  // also when the child has moved itself to another group
    kill_holders_of(pipe_names_);
}

// The leader has ended (or is about to): take its group's leftovers, then reap it.
void PipedChild::reap_now() {
    ::killpg(pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    kill_holders_of(pipe_names_);
    int status = 0;
    pid_t got;
    do {
        // The wait blocks, but SIGKILL has already been sent. A leader that had ended before keeps
        // its own status, since a signal does not change a zombie.
        got = ::waitpid(pid_, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got == pid_) {
        // For example, exit(3) gives 3, and an end by SIGTERM (15) gives 143.
        exit_code_ = WIFEXITED(status) ? static_cast<std::uint32_t>(WEXITSTATUS(status))
                                       : 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    } else {
        exit_code_ = 128u + SIGKILL;  // already reaped elsewhere: nothing left to wait for
    }
}

Result<std::optional<std::uint32_t>> PipedChild::try_wait() {
    // The pid is gone after the reap, so later calls answer from the stored code.
    if (exit_code_) return std::optional<std::uint32_t>(*exit_code_);
    if (pid_ <= 0) return err(os_error_text(ECHILD));
    for (;;) {
        siginfo_t info;
        std::memset(&info, 0, sizeof info);
        // WNOWAIT leaves an ended child as a zombie, which keeps its pid and group id reserved
        // while reap_now signals the group.
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno == EINTR) continue;
            return err(os_error_text(errno));
        }
        // With WNOHANG, waitid also succeeds when the child is still running; si_pid is then 0.
        if (info.si_pid != pid_) return std::optional<std::uint32_t>();
        const std::uint32_t code = exit_code_of(info);
        reap_now();
        // Puts the observed code over whatever reap_now stored, which is 137 if its waitpid found
        // no child.
        exit_code_ = code;
        return std::optional<std::uint32_t>(code);
    }
}

// An stdin pipe that was not taken stays open during the wait, so a child that reads to end of
// file needs close_pipes first.
std::uint32_t PipedChild::wait() {
    if (exit_code_) return *exit_code_;
    siginfo_t info;
    for (;;) {
        std::memset(&info, 0, sizeof info);
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) break;
        if (errno != EINTR) break;
    }
    // After a failed waitid the zeroed info does not match the pid, and the code reap_now stored
    // stands.
    const bool seen = info.si_pid == pid_;
    reap_now();
    if (seen) exit_code_ = exit_code_of(info);
    return *exit_code_;
}

}  // namespace kestil::platform
