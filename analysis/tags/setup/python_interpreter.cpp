// The interpreter search.
#include "analysis/tags/setup/python_interpreter.h"

#include <cerrno>
#include <cstdlib>

#include "analysis/tags/runtime/worker_slot.h"
#include "common/utf8.h"
#include "platform/os_error.h"
#include "platform/process/child_process.h"

namespace kestil::tags {

namespace {

constexpr const char* kVersionScript = "import sys; print(f'{sys.version_info.major}.{sys.version_info.minor}')";
constexpr const char* kCandidateNames[] = {"python3.12", "python3.13", "python3.11", "python3.10", "python3", "python"};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::vector<InterpreterCandidate> interpreter_candidates(const std::optional<std::string>& override_value) {
    if (override_value) return {{*override_value, {}}};
    std::vector<InterpreterCandidate> out;
    for (const char* name : kCandidateNames) out.push_back({name, {}});
    return out;
}

Result<std::string> resolve_program(const std::string& program, std::string_view path_value) {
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
    InterpreterSearch search;
    const char* override_value = std::getenv(kPythonOverrideVariable);
    search.candidates =
        interpreter_candidates(override_value ? std::optional<std::string>(override_value) : std::nullopt);
    const char* path = std::getenv("PATH");
    search.path_value = path ? path : "";
    return search;
}

std::string probe_output_version(std::string_view output) {
    std::string text = utf8_lossy(output);
    std::size_t begin = 0, end = text.size();
    while (begin < end && is_space(text[begin])) ++begin;
    while (end > begin && is_space(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

bool is_supported_python_version(std::string_view version) {
    return version == "3.10" || version == "3.11" || version == "3.12" || version == "3.13" || version == "3.14";
}

Result<FoundInterpreter> find_python_interpreter(const InterpreterSearch& search,
                                                     const std::atomic<bool>& stop_requested) {
    std::optional<std::string> last_version;
    for (const auto& candidate : search.candidates) {
        if (stop_requested.load()) return err(kSetupCancelled);
        auto program = resolve_program(candidate.program, search.path_value);
        if (!program) continue;
        platform::ProcessSpec spec;
        spec.program = *program;
        spec.args = candidate.args;
        spec.args.push_back("-c");
        spec.args.push_back(kVersionScript);
        platform::RunLimits limits;
        limits.timeout = search.probe_limit;
        limits.should_stop = [&stop_requested] { return stop_requested.load(); };
        limits.poll_interval = std::chrono::milliseconds(50);
        limits.env = {{"PYTHONUTF8", "1"}};
        auto run = platform::run_process(spec, limits);
        if (!run) continue;
        if (run->end == platform::RunEnd::Stopped) return err(kSetupCancelled);
        if (run->end != platform::RunEnd::Exited || run->exit_code != 0) continue;
        std::string version =
            probe_output_version(std::string_view(reinterpret_cast<const char*>(run->out.data()), run->out.size()));
        if (is_supported_python_version(version)) return FoundInterpreter{*program, candidate.args, version};
        last_version = std::move(version);
    }
    if (last_version) return err(std::string(kPythonUnsupportedPrefix) + *last_version);
    return err(kPythonMissing);
}

}  // namespace kestil::tags
