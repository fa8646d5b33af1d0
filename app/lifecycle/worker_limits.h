// How many thumbnail workers run and how many jobs may run at once at start: two
// processors are left free, and the initial limit follows the memory actually
// available. ORMELA_PERF_THUMB_WORKERS fixes both and switches the governor off.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestil::app {

struct MemoryFigures {
    std::uint64_t total = 0;
    std::uint64_t available = 0;
};

struct ThumbWorkerPlan {
    unsigned worker_count = 1;
    unsigned initial_limit = 1;
    unsigned video_cap = 1;
    bool fixed = false;  // set by ORMELA_PERF_THUMB_WORKERS: no governor
};

// An optional single "+", then decimal digits, in 1..=64; anything else is none.
std::optional<unsigned> fixed_thumb_workers(const std::optional<std::string>& value);

// `processors` 0 counts as 1; `memory` none when the query failed.
ThumbWorkerPlan plan_thumb_workers(unsigned processors, std::optional<MemoryFigures> memory,
                                   const std::optional<std::string>& env_value);

}  // namespace kestil::app
