// The interpreter search.
#include "analysis/tags/setup/python_interpreter.h"

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "analysis/tags/runtime/worker_slot.h"
#include "common/utf8.h"
#include "platform/os_error.h"
#include "platform/process/child_process.h"

namespace kestil::tags {

namespace {

// Prints the version; given a requirement list, then "satisfied" or "missing: " and what is not
// installed at the version asked. The specifiers are checked with the packaging library (pip's
// copy when it is not installed by itself), else only that each package is there.
constexpr const char* kProbeScript = R"py(import sys
print(f'{sys.version_info.major}.{sys.version_info.minor}')
if len(sys.argv) > 1:
    import re
    from importlib import metadata
    try:
        from packaging.requirements import Requirement
    except ImportError:
        try:
            from pip._vendor.packaging.requirements import Requirement
        except ImportError:
            Requirement = None
    missing = []
    for line in open(sys.argv[1], encoding='utf-8'):
        line = line.split('#', 1)[0].strip()
        if not line:
            continue
        try:
            req = Requirement(line) if Requirement else None
            version = metadata.version(req.name if req else re.match(r'[A-Za-z0-9._-]+', line).group(0))
            if req and not req.specifier.contains(version, prereleases=True):
                missing.append(line)
        except Exception:
            missing.append(line)
    print('missing: ' + ', '.join(missing) if missing else 'satisfied')
)py";
// The order decides more than speed: when no candidate satisfies the list, the first supported one
// is taken, so moving a name can change which Python makes the environment.
constexpr const char* kCandidateNames[] = {"python3.12", "python3.13", "python3.11", "python3.10", "python3", "python"};
constexpr std::string_view kMissingPrefix = "missing: ";

// Does not depend on the locale, and bytes above 127 need no cast as they would with std::isspace.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string trimmed(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && is_space(text[begin])) ++begin;
    while (end > begin && is_space(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

// The probe's second line, when there is one.
void read_requirement_report(std::string_view output, FoundInterpreter& found) {
    // Without a requirement list the output is just "3.12" and a newline: the report is then
    // empty, satisfies stays false and missing stays empty.
    const auto newline = output.find('\n');
    if (newline == std::string_view::npos) return;
    const std::string report = trimmed(utf8_lossy(output.substr(newline + 1)));
    found.satisfies = report == "satisfied";
    // The output "3.12", newline, "missing: a>=2, b" leaves "a>=2, b" in missing, ready to be put
    // into the log line.
    if (report.rfind(kMissingPrefix, 0) == 0) found.missing = report.substr(kMissingPrefix.size());
}

// One candidate's answer: none when it cannot be started, fails, or outlasts the limit.
struct ProbeAnswer {
    // Kept apart from a missing output because the two lead to different ends: a stop ends the
    // whole search, a failed probe only moves on to the next candidate.
    bool stopped = false;
    std::optional<std::string> output;
};

ProbeAnswer probe(const std::string& program, const InterpreterCandidate& candidate, const InterpreterSearch& search,
                  const std::atomic<bool>& stop_requested) {
    platform::ProcessSpec spec;
    spec.program = program;
    spec.args = candidate.args;
    spec.args.push_back("-c");
    spec.args.push_back(kProbeScript);
    // After "-c" and the script, Python gives this path to the script as sys.argv[1]. Left out,
    // the script prints the version and nothing more.
    if (!search.requirements.empty()) spec.args.push_back(search.requirements);
    platform::RunLimits limits;
    limits.timeout = search.probe_limit;
    // The flag is captured by reference, so a stop raised while the probe is running is seen and
    // not just one raised before it.
    limits.should_stop = [&stop_requested] { return stop_requested.load(); };
    limits.poll_interval = std::chrono::milliseconds(50);
    // Makes Python write UTF-8 whatever the locale, which is what the decoding of the output
    // expects.
    limits.env = {{"PYTHONUTF8", "1"}};
    auto run = platform::run_process(spec, limits);
    if (!run) return {};
    if (run->end == platform::RunEnd::Stopped) return {true, std::nullopt};
    // A non-zero exit counts as no answer even if a version was printed, as when the requirement
    // list cannot be opened. Python 2 cannot parse the script's f-string and fails too, so it is
    // passed over and not reported as an unsupported version.
    if (run->end != platform::RunEnd::Exited || run->exit_code != 0) return {};
    return {false, std::string(reinterpret_cast<const char*>(run->out.data()), run->out.size())};
}

}  // namespace

std::vector<InterpreterCandidate> interpreter_candidates(const std::optional<std::string>& override_value) {
    // An override is the only candidate, with no fallback to the names. An empty one fails in
    // resolve_program, so the search ends with kPythonMissing.
    if (override_value) return {{*override_value, {}}};
    std::vector<InterpreterCandidate> out;
    for (const char* name : kCandidateNames) out.push_back({name, {}});
    out.push_back({kSystemPython, {}});
    return out;
}

Result<std::string> resolve_program(const std::string& program, std::string_view path_value) {
    // A slash was found, so the string is not empty and front() is valid. "./python" and
    // "bin/python" are refused, while "/opt/bin/python" is returned without a look at the disk; if
    // it is not there, the probe finds out.
    if (program.find('/') != std::string::npos) {
        if (program.front() != '/') return err("a relative path is not searched: " + program);
        return program;
    }
    if (program.empty()) return err(platform::os_error_text(ENOENT));
    auto found = platform::find_program_in_path(program, std::string(path_value));
    if (!found) return err(platform::os_error_text(ENOENT));
    return *found;
}

InterpreterSearch interpreter_search_from_environment() {
    // The requirements stay empty here. Until the caller fills them in, no candidate can count as
    // satisfying, and the search takes the first supported version.
    InterpreterSearch search;
    const char* override_value = std::getenv(kPythonOverrideVariable);
    search.candidates =
        interpreter_candidates(override_value ? std::optional<std::string>(override_value) : std::nullopt);
    const char* path = std::getenv("PATH");
    search.path_value = path ? path : "";
    return search;
}

std::string probe_output_version(std::string_view output) {
    const auto newline = output.find('\n');
    return trimmed(utf8_lossy(newline == std::string_view::npos ? output : output.substr(0, newline)));
}

// Compares whole texts, so "3.1" is not taken for "3.10" and no version has to be split into
// numbers. A further version is accepted only once it is added here.
bool is_supported_python_version(std::string_view version) {
    return version == "3.10" || version == "3.11" || version == "3.12" || version == "3.13" || version == "3.14";
}

Result<FoundInterpreter> find_python_interpreter(const InterpreterSearch& search,
                                                     const std::atomic<bool>& stop_requested) {
    std::optional<std::string> last_version;
    // The fallback, kept while the search goes on. If python3.12 lacks a package and python3
    // reports 3.13 and "satisfied", the first is stored here but the second is returned.
    std::optional<FoundInterpreter> first_supported;
    for (const auto& candidate : search.candidates) {
        if (stop_requested.load()) return err(kSetupCancelled);
        auto program = resolve_program(candidate.program, search.path_value);
        if (!program) continue;
        const ProbeAnswer answer = probe(*program, candidate, search, stop_requested);
        if (answer.stopped) return err(kSetupCancelled);
        if (!answer.output) continue;
        std::string version = probe_output_version(*answer.output);
        if (!is_supported_python_version(version)) {
            // Overwritten by each later unsupported version, and used only when no supported one
            // turns up.
            last_version = std::move(version);
            continue;
        }
        // The braces fill program, args and version in the order the struct declares them, so that
        // order must not change. The other two fields keep their defaults until the report is
        // read.
        FoundInterpreter found{*program, candidate.args, std::move(version)};
        read_requirement_report(*answer.output, found);
        if (found.satisfies) return found;
        if (!first_supported) first_supported = std::move(found);
    }
    // A supported Python that lacks packages still wins over the errors, since pip can be asked to
    // install the rest.
    if (first_supported) return std::move(*first_supported);
    if (last_version) return err(std::string(kPythonUnsupportedPrefix) + *last_version);
    return err(kPythonMissing);
}

std::string interpreter_choice_text(const FoundInterpreter& python, std::string_view requirements_name) {
    std::string text = "[auto-tags] the environment is made with " + python.program + " (Python " + python.version + ")";
    if (python.satisfies) return text + ", whose packages satisfy " + std::string(requirements_name);
    // Reached when the probe gave no "missing: " line, so the text names the whole list and does
    // not claim to know what is lacking.
    if (python.missing.empty()) return text + "; pip installs " + std::string(requirements_name);
    return text + "; pip installs what it lacks of " + std::string(requirements_name) + ": " + python.missing;
}

}  // namespace kestil::tags
