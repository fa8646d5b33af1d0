// Governor sampling, its hysteresis, and the apply rule shared with the interactive throttle.
#include "indexer/thumbs/worker_governor.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "common/diagnostic_line.h"
#include "indexer/thumbs/worker_sizing.h"
#include "platform/processor_count.h"

namespace kestil::thumbs {

// Keeps the worker limit in step with what the machine can carry. The governor thread turns
// processor and memory readings into a target and passes it through a sampler, so that a single
// low reading acts only when memory is critical. Its changes and those of the interactive throttle
// are both computed and applied under the throttle lock, from values kept there.
unsigned effective_worker_limit(unsigned base, unsigned thread_count, bool capped) {
    unsigned limit = std::min(thread_count, base);
    // A base of 14 on 16 threads gives 14, or 12 while capped; a base already below the cap stays
    // as it is.
    if (capped) limit = std::min(limit, kInteractiveWorkerCap);
    return limit;
}

void apply_governor_limit(WorkerThrottle& throttle, BuilderCore& core, unsigned v) {
    // Held until the core has the new limit, so an interactive change cannot slip in between and
    // be overwritten by a limit computed without it.
    auto values = throttle.values.lock();
    if (values.poisoned()) return;
    // The uncapped value is stored, so the end of interaction can bring back the governor's full
    // limit.
    values->governor_limit = v;
    const bool capped = throttle.interactive_throttle_enabled && values->interactive;
    if (auto r = set_core_worker_limit(core, effective_worker_limit(v, core.thread_count, capped)); !r)
        diagnostic_line("[resource] could not update thumbnail worker limit: " + r.error());
}

Status apply_interactive_throttle(WorkerThrottle& throttle, BuilderCore& core, bool active,
                                  const std::atomic<std::uint64_t>& generation, std::uint64_t request) {
    auto values = throttle.values.lock();
    if (values.poisoned()) {
        values.release();
        return err(kPoisonedLockText);
    }
    // Tested under the lock, so a request that waited while a newer one was issued changes
    // nothing. That counts as success.
    if (generation.load() != request) return {};
    values->interactive = active;
    return set_core_worker_limit(core, effective_worker_limit(values->governor_limit, core.thread_count, active));
}

GovernorSampler start_sampler(unsigned initial_limit, unsigned thread_count) {
    GovernorSampler s;
    s.current = initial_limit == 0 ? 1 : std::min(initial_limit, std::max(thread_count, 1u));
    return s;
}

unsigned governor_target(unsigned thread_count, unsigned processors,
                         const std::optional<platform::MemoryStatus>& memory) {
    const unsigned cpu = std::min(processor_target(std::max(processors, 1u)), std::max(thread_count, 1u));
    // Memory can only lower the processor figure; an unknown reading leaves it as it is.
    if (auto mem = memory_target(memory)) return std::min(cpu, *mem);
    return cpu;
}

std::optional<unsigned> governor_decide(GovernorSampler& s, unsigned target, bool memory_critical) {
    std::optional<unsigned> apply;
    if (target < s.current) {
        // From 8 with a target of 4, the first sample only sets lower_pending and the second goes
        // to 4 in one step.
        if (memory_critical || s.lower_pending)
            apply = target;
        else
            s.lower_pending = true;
        s.raise_count = 0;
    } else if (target == s.current) {
        // A sample at the current limit breaks both runs, so only consecutive samples count.
        s.lower_pending = false;
        s.raise_count = 0;
    } else {
        s.lower_pending = false;
        // From 4 with a steady target of 10, the third sample gives 5 and the sixth gives 6.
        if (s.raise_count == 2)
            apply = s.current + 1;
        else
            ++s.raise_count;
    }
    if (apply) {
        s.current = *apply;
        s.lower_pending = false;
        s.raise_count = 0;
    }
    return apply;
}

SystemProbe system_probe() {
    return SystemProbe{[] { return platform::processor_count(); }, [] { return platform::query_memory_status(); }};
}

void thumbnail_worker_governor(GovernorInputs in) {
    const unsigned thread_count = std::max(in.core->thread_count, 1u);
    // The builder lock is held for this statement only, so the loop starts without it.
    GovernorSampler sampler = start_sampler(in.core->state.lock()->worker_limit, thread_count);
    auto sleep = in.pacing.sleep ? in.pacing.sleep : [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    for (;;) {
        for (unsigned i = 0; i < in.pacing.ticks_per_sample; ++i) {
            if (in.stop->load()) return;
            sleep(in.pacing.tick);
        }
        // Catches a stop set during the last sleep, before another limit is applied.
        if (in.stop->load()) return;

        const unsigned processors = in.probe.processors ? in.probe.processors() : 1;
        const auto memory = in.probe.memory ? in.probe.memory() : std::nullopt;
        const unsigned target = governor_target(thread_count, processors, memory);
        // With this little memory memory_target gives 1, so a critical sample drops a higher limit
        // straight to 1.
        const bool critical = memory && memory->usable() && memory->available_bytes <= kGiB;
        if (auto v = governor_decide(sampler, target, critical)) apply_governor_limit(*in.throttle, *in.core, *v);
    }
}

}  // namespace kestil::thumbs
