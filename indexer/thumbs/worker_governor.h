// The worker-limit governor: every five seconds it moves the service's worker limit towards what
// the processors and the free memory carry (down fast when memory runs short, up one step at a
// time), and it shares one rule with the page's interactive throttle.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "common/poison_mutex.h"
#include "common/result.h"
#include "indexer/thumbs/thumbnail_builder.h"
#include "platform/memory_info.h"

namespace kestil::thumbs {

struct ThrottleValues {
    unsigned governor_limit = 1;  // the governor's last computed limit
    bool interactive = false;     // the page is being scrolled or pointed at
};

// Shared by the governor and the set_interactive_throttle command; the limit is applied only under
// its lock (order: this lock, then the builder lock).
struct WorkerThrottle {
    WorkerThrottle(unsigned initial_limit, bool enabled)
        : values(ThrottleValues{initial_limit, false}), interactive_throttle_enabled(enabled) {}
    PoisonMutex<ThrottleValues> values;
    const bool interactive_throttle_enabled;  // ORMELA_PERF_INTERACTIVE_WORKERS was present at start
};

// min(thread_count, base), at most 12 while capped.
unsigned effective_worker_limit(unsigned base, unsigned thread_count, bool capped);

// The governor's limit `v`, applied under the throttle lock; a rejected limit is logged.
void apply_governor_limit(WorkerThrottle& throttle, BuilderCore& core, unsigned v);

// The command's half: under the throttle lock, unless `generation` has moved past `request`, records
// the page's state and applies the limit. Errors: the poisoned-lock text, set_worker_limit's text.
Status apply_interactive_throttle(WorkerThrottle& throttle, BuilderCore& core, bool active,
                                  const std::atomic<std::uint64_t>& generation, std::uint64_t request);

// The governor's memory of recent samples.
struct GovernorSampler {
    unsigned current = 1;
    bool lower_pending = false;
    unsigned raise_count = 0;
};

GovernorSampler start_sampler(unsigned initial_limit, unsigned thread_count);
// The limit the machine carries now.
unsigned governor_target(unsigned thread_count, unsigned processors,
                         const std::optional<platform::MemoryStatus>& memory);
// One sample: the value to apply now, if any (two low samples to lower, or one when memory is
// critical; three high samples to raise by one).
std::optional<unsigned> governor_decide(GovernorSampler& s, unsigned target, bool memory_critical);

struct SystemProbe {
    std::function<unsigned()> processors;
    std::function<std::optional<platform::MemoryStatus>()> memory;
};
SystemProbe system_probe();  // sched_getaffinity and /proc/meminfo

struct GovernorPacing {
    std::chrono::milliseconds tick{100};
    unsigned ticks_per_sample = 50;
    std::function<void(std::chrono::milliseconds)> sleep;  // empty: this_thread::sleep_for
};

struct GovernorInputs {
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<WorkerThrottle> throttle;
    std::shared_ptr<BuilderCore> core;
    SystemProbe probe;
    GovernorPacing pacing;
};

// The thread body; ends at the first tick after `stop` is set, without a last sample.
void thumbnail_worker_governor(GovernorInputs inputs);

}  // namespace kestil::thumbs
