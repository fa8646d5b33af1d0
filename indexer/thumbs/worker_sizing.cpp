// Worker sizing rules.
#include "indexer/thumbs/worker_sizing.h"

#include <algorithm>

namespace kestil::thumbs {

// Decides how many worker threads to start and how many may run at once. A valid fixed count sets
// both; otherwise processors set the threads and memory may hold the limit below them, leaving
// threads that a later raise can use.
std::optional<unsigned> parse_fixed_worker_count(std::optional<std::string_view> env_value) {
    if (!env_value) return std::nullopt;
    std::string_view v = *env_value;
    // One plus sign is accepted: "+8" gives 8, while "+" and "++8" give nothing.
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty()) return std::nullopt;
    unsigned n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        // Leading zeros are allowed; anything past the bound is out of range, so stop before overflow.
        if (n > 64) return std::nullopt;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n < 1 || n > 64) return std::nullopt;
    return n;
}

// Four processors give 2 and three give 1; the test also keeps the subtraction from wrapping.
unsigned processor_target(unsigned processors) { return processors > 3 ? processors - 2 : 1; }

std::optional<unsigned> memory_target(const std::optional<platform::MemoryStatus>& memory) {
    if (!memory || !memory->usable()) return std::nullopt;
    if (memory->available_bytes < kGiB) return 1;
    // With 32 GiB in total and 10 available, 4 are held back and 6 are shared out among workers.
    const std::uint64_t reserve = std::max(kGiB, memory->total_bytes / 8);
    const std::uint64_t spare = memory->available_bytes > reserve ? memory->available_bytes - reserve : 0;
    const std::uint64_t workers = spare / kMemoryPerWorker;
    // The lower bound keeps one worker going when nothing is spare; the upper one makes the
    // narrowing cast lossless.
    return static_cast<unsigned>(std::clamp<std::uint64_t>(workers, 1, 1u << 16));
}

WorkerSizing size_thumbnail_workers(std::optional<std::string_view> env_value, unsigned processors,
                                    const std::optional<platform::MemoryStatus>& memory) {
    WorkerSizing s;
    const auto fixed = parse_fixed_worker_count(env_value);
    s.fixed = fixed.has_value();
    s.thread_count = fixed ? *fixed : processor_target(std::max(processors, 1u));
    if (fixed) {
        s.worker_limit = *fixed;
    } else if (auto target = memory_target(memory)) {
        s.worker_limit = std::min(*target, s.thread_count);
    } else {
        s.worker_limit = s.thread_count;
    }
    // From two threads up, at least one stays free of videos: 2 threads allow one video, 3 or more
    // allow two.
    s.video_cap = s.thread_count < 2 ? 1 : std::min(s.thread_count - 1, 2u);
    return s;
}

}  // namespace kestil::thumbs
