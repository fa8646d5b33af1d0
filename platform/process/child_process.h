// Runs one external program to its end: started from an argument vector (never a
// shell) in a process group of its own, both output streams captured without
// deadlock, and the whole group killed on a time-out or a stop request. The child
// gets SIGKILL when the thread that started it ends (which for this synchronous
// runner means: when this process dies), so a killed program leaves no child running on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/process/child_environment.h"

namespace kestil::platform {

enum class StdinMode {
    Inherit,  // the child shares our standard input
    Null,     // the child reads /dev/null
};

// One of our descriptors that the child receives under the number `child_fd` (3 or above).
struct InheritedFd {
    int fd = -1;
    int child_fd = 3;
};

struct ProcessSpec {
    std::string program;            // an absolute path; no search is done
    std::vector<std::string> args;  // arguments after the program name
    StdinMode stdin_mode = StdinMode::Null;
};

struct RunLimits {
    // Measured from the start; the group is killed at the first poll past it.
    std::optional<std::chrono::milliseconds> timeout;
    // Asked at every poll; true kills the group and ends the run as Stopped.
    std::function<bool()> should_stop;
    std::chrono::milliseconds poll_interval{20};
    // Applied in order to this process's environment for the child.
    std::vector<EnvChange> env;
    // Descriptors of ours the child receives; nothing else of ours but its pipes reaches it.
    std::vector<InheritedFd> inherited;
};

enum class RunEnd {
    Exited,    // the program ended by itself
    TimedOut,  // the time-out was reached; the group was killed
    Stopped,   // should_stop answered true; the group was killed
};

struct ProcessRun {
    RunEnd end = RunEnd::Exited;
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> err;
    // The exit status for a normal exit; 128 + the signal number when a signal ended it.
    std::uint32_t exit_code = 0;
};

// Fails with the system's error text when the pipes or the process cannot be made or
// a pipe cannot be read. On every way out no member of the child's process group is
// left running: when the program ends by itself, anything it left behind in its
// group is killed too (it would otherwise hold our pipes open).
Result<ProcessRun> run_process(const ProcessSpec& spec, const RunLimits& limits);

// The absolute path of this executable, when the system tells it.
std::optional<std::string> current_executable_path();

// The first absolute directory of `path_value` (a PATH-style list) that holds an
// executable regular file called `name`. Empty and relative entries are skipped, so
// the current directory is never searched.
std::optional<std::string> find_program_in_path(const std::string& name, const std::string& path_value);

// True when `path` names a regular file that this process may execute.
bool is_executable_file(const std::string& path);

}  // namespace kestil::platform
