// The thumbnail worker plan.
#include "app/lifecycle/worker_limits.h"

#include <algorithm>

namespace kestil::app {

namespace {
constexpr std::uint64_t kGiB = 1073741824ULL;
constexpr std::uint64_t kMemoryPerWorker = 536870912ULL;

unsigned limit_from_memory(unsigned workers, std::optional<MemoryFigures> memory) {
    if (!memory || memory->total == 0 || memory->available > memory->total) return workers;
    if (memory->available < kGiB) return 1;
    const std::uint64_t reserve = std::max(memory->total / 8, kGiB);
    const std::uint64_t spare = memory->available > reserve ? memory->available - reserve : 0;
    const std::uint64_t slots = spare / kMemoryPerWorker;
    return static_cast<unsigned>(std::clamp<std::uint64_t>(slots, 1, workers));
}
}  // namespace

std::optional<unsigned> fixed_thumb_workers(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string_view text = *value;
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Anything past the upper bound is out of range; stop before it could overflow.
        if (n > kMaxThumbWorkers) return std::nullopt;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n < kMinThumbWorkers || n > kMaxThumbWorkers) return std::nullopt;
    return static_cast<unsigned>(n);
}

ThumbWorkerPlan plan_thumb_workers(unsigned processors, std::optional<MemoryFigures> memory,
                                   const std::optional<std::string>& env_value) {
    ThumbWorkerPlan plan;
    if (auto fixed = fixed_thumb_workers(env_value)) {
        plan.worker_count = plan.initial_limit = *fixed;
        plan.fixed = true;
    } else {
        const unsigned cpus = std::max(processors, 1u);
        plan.worker_count = cpus > 2 ? cpus - 2 : 1;
        plan.initial_limit = limit_from_memory(plan.worker_count, memory);
    }
    plan.video_cap = plan.worker_count >= 2 ? std::min(plan.worker_count - 1, 2u) : 1;
    return plan;
}

}  // namespace kestil::app
