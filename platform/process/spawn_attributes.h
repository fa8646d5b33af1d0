// The file actions and attributes of one posix_spawn call, released when it goes, and what every
// child we start is given: its signals reset, its own process group or session, its argument list.
#pragma once

#include <spawn.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

namespace kestil::platform {

struct SpawnAttributes {
    SpawnAttributes() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnAttributes() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
};

// The signals a child must not inherit as ignored or blocked.
inline constexpr std::array<int, 9> kChildDefaultSignals = {SIGPIPE, SIGINT,  SIGTERM, SIGQUIT, SIGHUP,
                                                            SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM};

enum class ChildGroup : unsigned char {
    own_group,    // a process group of its own; kChildDefaultSignals back to their default action
    new_session,  // a session of its own, detached from us; every signal back to its default action
};

// Nothing blocked, the signals of `group` back to their default action, and the group or session.
// Returns posix_spawnattr_setflags' result.
int set_child_signals_and_group(SpawnAttributes& setup, ChildGroup group);

// The argument list of an exec: `program`, then `args`, then a null pointer. The pointers point
// into the strings given, which must outlive the list.
std::vector<char*> child_argv(const std::string& program, const std::vector<std::string>& args);

// A waited child's code as a shell reports it: the exit status, or 128 + the signal that ended it.
std::uint32_t exit_code_of(const siginfo_t& info);

}  // namespace kestil::platform
