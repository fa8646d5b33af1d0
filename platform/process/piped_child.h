// A long-lived child process that we talk to over its standard streams: started with
// posix_spawn from an argument vector (never a shell) into a process group of its own,
// its pipes close-on-exec on our side, and the whole group killed with one signal.
//
// Invariants: only the owner of a PipedChild reaps it, and the group is signalled only
// while the leader is unreaped (a zombie still holds the group id), so a signal can
// never reach a process that merely reused the id. When the leader is seen to have
// ended, whatever it left in its group is killed before it is reaped. A descendant that
// left the group (a new session, as a daemon makes) is found by the pipes it still holds:
// every other process holding one of the child's pipes is killed with the group. The destructor
// kills and reaps a child that is still there, so no process outlives its owner.
// Not thread-safe: callers that share one keep it behind their own lock.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/process/child_environment.h"
#include "platform/unique_fd.h"

namespace kestil::platform {

enum class ChildStream {
    Null,        // /dev/null
    Pipe,        // a pipe whose other end we keep
    Descriptor,  // an open descriptor of ours (out_fd, err_fd), e.g. a log file
};

struct PipedChildSpec {
    std::string program;            // a path (with a "/"); no search is done
    std::vector<std::string> args;  // arguments after the program name
    std::vector<EnvChange> env;     // applied in order to this process's environment
    ChildStream in = ChildStream::Null;
    ChildStream out = ChildStream::Pipe;
    ChildStream err = ChildStream::Pipe;
    int out_fd = -1;  // for ChildStream::Descriptor; stays ours
    int err_fd = -1;
};

class PipedChild {
public:
    // Fails with the system's error text when a pipe or the process cannot be made
    // (a missing program included).
    static Result<PipedChild> spawn(const PipedChildSpec& spec);

    PipedChild(PipedChild&& other) noexcept;
    PipedChild& operator=(PipedChild&& other) noexcept;
    PipedChild(const PipedChild&) = delete;
    PipedChild& operator=(const PipedChild&) = delete;
    ~PipedChild();

    pid_t pid() const { return pid_; }

    // Our ends of the pipes asked for; each can be taken once (later: an invalid fd).
    UniqueFd take_stdin() { return std::move(stdin_); }
    UniqueFd take_stdout() { return std::move(stdout_); }
    UniqueFd take_stderr() { return std::move(stderr_); }
    // Closes whatever pipe ends were not taken.
    void close_pipes();

    // Without waiting: the exit code once the child has ended (it is reaped then, and its
    // group's leftovers killed), nothing while it runs. Fails when the system cannot say.
    // The code is the exit status, or 128 + the signal number.
    Result<std::optional<std::uint32_t>> try_wait();
    // Blocks until the child ends; reaps it.
    std::uint32_t wait();
    // SIGKILL to the whole group (and to the child itself, should it have left the group,
    // and to every other holder of its pipes)
    // while the child is unreaped; after that nothing.
    void kill_group();
    bool reaped() const { return exit_code_.has_value(); }

private:
    PipedChild() = default;
    void reap_now();
    void release();

    pid_t pid_ = -1;
    std::optional<std::uint32_t> exit_code_;
    std::vector<std::string> pipe_names_;  // "pipe:[inode]" of each pipe made for the child
    UniqueFd stdin_;
    UniqueFd stdout_;
    UniqueFd stderr_;
};

}  // namespace kestil::platform
