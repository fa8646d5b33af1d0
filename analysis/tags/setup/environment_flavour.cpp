// The flavour decision and the GPU probe.
#include "analysis/tags/setup/environment_flavour.h"

#include <cstdlib>

#include "analysis/tags/setup/environment_stamp.h"
#include "analysis/tags/setup/python_interpreter.h"
#include "platform/process/child_process.h"

namespace kestil::tags {

// Reads PATH from the process and picks the flavour by running the probe's program found there.
// Reasons for the CPU that need no child process are tested first, and a run counts for CUDA only
// if it exits by itself with code 0.
GpuProbe gpu_probe_from_environment() {
    GpuProbe probe;
    const char* path = std::getenv("PATH");
    probe.path_value = path ? path : "";
    return probe;
}

std::string_view detect_environment_flavour(bool cuda_list_readable, const std::optional<std::string>& device_setting,
                                            const GpuProbe& probe, const std::atomic<bool>& stop_requested) {
    if (!cuda_list_readable || (device_setting && *device_setting == kFlavourCpu)) return kFlavourCpu;
    auto program = resolve_program(probe.program, probe.path_value);
    if (!program) return kFlavourCpu;
    platform::ProcessSpec spec;
    spec.program = *program;
    spec.args = {"-L"};
    platform::RunLimits limits;
    limits.timeout = probe.limit;
    limits.should_stop = [&stop_requested] { return stop_requested.load(); };
    limits.poll_interval = std::chrono::milliseconds(50);
    auto run = platform::run_process(spec, limits);
    // How the run ended is tested before its exit code, so a run cut off by the limit or a stop
    // gives the CPU whatever the code holds.
    if (!run || run->end != platform::RunEnd::Exited) return kFlavourCpu;
    return run->exit_code == 0 ? kFlavourCuda : kFlavourCpu;
}

}  // namespace kestil::tags
