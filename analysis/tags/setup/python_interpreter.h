// Finding the system Python that creates the auto-tag environment. Each candidate is run
// once with a short script that prints its version and whether its own packages already
// satisfy the requirement list the environment installs (the environment sees them: it is
// made with --system-site-packages). Of the candidates that report 3.10 to 3.14, the first
// that satisfies the list is taken, else the first of them: another Python install found
// first on PATH must not make an environment without the packages (which would need the
// network, and gigabytes, to fill) while the system's Python has them. A candidate that hangs
// is given up after a time limit, and a stop request ends the probe at once, so a broken
// interpreter can neither stall the preparation nor hold up the application's exit.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kestil::tags {

inline constexpr const char* kPythonOverrideVariable = "ORMELA_AUTO_TAG_PYTHON";
inline constexpr const char* kPythonMissing = "auto-tag-error:python_missing";
inline constexpr const char* kPythonUnsupportedPrefix = "auto-tag-error:python_unsupported:";

// Python normally answers within a second; a cold start from a slow disk gets some slack.
inline constexpr std::chrono::milliseconds kInterpreterProbeLimit{15000};

struct InterpreterCandidate {
    std::string program;            // a path, or a name looked up in PATH
    std::vector<std::string> args;  // leading arguments, before "-c …" or "-m venv …"

    bool operator==(const InterpreterCandidate&) const = default;
};

// The system's own interpreter, where the distribution installs the packages of the list.
inline constexpr const char* kSystemPython = "/usr/bin/python3";

// The value of ORMELA_AUTO_TAG_PYTHON alone when it is set (even empty); otherwise
// python3.12, python3.13, python3.11, python3.10, python3 and python, in this order, then
// the system's python3 (which another install found first on PATH may hide).
std::vector<InterpreterCandidate> interpreter_candidates(const std::optional<std::string>& override_value);

// Where a program is: a path with a "/" must be absolute (never relative to the current
// directory) and is taken as it is; a bare name is looked for in the absolute
// directories of `path_value`. Fails with the system's text for a missing program.
Result<std::string> resolve_program(const std::string& program, std::string_view path_value);

struct InterpreterSearch {
    std::vector<InterpreterCandidate> candidates;
    std::string path_value;  // PATH
    std::chrono::milliseconds probe_limit = kInterpreterProbeLimit;
    // The requirement list the environment will install; empty: versions only.
    std::string requirements;
};

// The search of this process: ORMELA_AUTO_TAG_PYTHON or the names, and PATH.
InterpreterSearch interpreter_search_from_environment();

// The interpreter a search chose: its program resolved to a path, the version it reported,
// and what its own packages lack of the requirement list.
struct FoundInterpreter {
    std::string program;
    std::vector<std::string> args;
    std::string version;
    bool satisfies = false;  // every requirement is met by what it has installed
    std::string missing;     // otherwise the requirements it lacks (empty: it could not tell)
};

// The first candidate whose version is 3.10 to 3.14 and whose packages satisfy the list,
// else the first whose version is 3.10 to 3.14, with its program resolved to a path.
// Candidates that cannot be started, exit non-zero or outlast the limit are passed over.
// Fails with "setup_cancelled" on a stop, else "auto-tag-error:python_unsupported:" and
// the last version reported, else "auto-tag-error:python_missing".
Result<FoundInterpreter> find_python_interpreter(const InterpreterSearch& search,
                                                     const std::atomic<bool>& stop_requested);

// The probe's first line as a version: decoded (invalid sequences replaced) and trimmed.
std::string probe_output_version(std::string_view output);
bool is_supported_python_version(std::string_view version);

// One line for the log: which interpreter makes the environment, and whether its packages
// already satisfy `requirements_name` or what pip will have to fetch.
std::string interpreter_choice_text(const FoundInterpreter& python, std::string_view requirements_name);

}  // namespace kestil::tags
