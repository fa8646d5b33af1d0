// How many thumbnail workers to start and how many may build at once: from the processor count,
// the available memory and the ORMELA_PERF_THUMB_WORKERS override. Shared by the start-up and the
// worker-limit governor.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/memory_info.h"

namespace kestil::thumbs {

inline constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
inline constexpr std::uint64_t kMemoryPerWorker = 512ull * 1024 * 1024;
// While the page reports scrolling or pointing, at most this many workers build.
inline constexpr unsigned kInteractiveWorkerCap = 12;

// A whole number from 1 to 64 with at most one leading "+"; anything else is no override.
std::optional<unsigned> parse_fixed_worker_count(std::optional<std::string_view> env_value);

// Processors minus the two left to the rest of the system, at least 1.
unsigned processor_target(unsigned processors);

// What the free memory carries: 1 below 1 GiB available, else what lies above a reserve of
// max(1 GiB, total / 8) in steps of 512 MiB, at least 1. Empty for an unusable reading.
std::optional<unsigned> memory_target(const std::optional<platform::MemoryStatus>& memory);

struct WorkerSizing {
    unsigned thread_count = 1;
    unsigned worker_limit = 1;
    unsigned video_cap = 1;
    bool fixed = false;  // the override was valid: no governor
};

WorkerSizing size_thumbnail_workers(std::optional<std::string_view> env_value, unsigned processors,
                                    const std::optional<platform::MemoryStatus>& memory);

}  // namespace kestil::thumbs
