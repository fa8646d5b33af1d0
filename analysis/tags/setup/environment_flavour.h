// Which requirement list the environment is built from: "cuda" only when a CUDA list ships
// beside the worker, the user has not asked for the CPU, and the GPU tool answers within
// three seconds; "cpu" in every other case. (This build ships no CUDA list on Linux, so
// the probe does not run there.)
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/tags/runtime/worker_device.h"

namespace kestil::tags {

struct GpuProbe {
    std::string program = "nvidia-smi";  // run with "-L"; looked up in PATH
    std::string path_value;              // PATH
    std::chrono::milliseconds limit{3000};
};

// The probe of this process (PATH from the environment).
GpuProbe gpu_probe_from_environment();

// `device_setting` is ORMELA_AUTO_TAG_DEVICE (none when unset or not valid UTF-8); only
// exactly "cpu" forces the CPU. A probe that cannot start, fails, outlasts its limit or
// meets a stop request gives "cpu"; it never outlives this call.
std::string_view detect_environment_flavour(bool cuda_list_readable, const std::optional<std::string>& device_setting,
                                            const GpuProbe& probe, const std::atomic<bool>& stop_requested);

}  // namespace kestil::tags
