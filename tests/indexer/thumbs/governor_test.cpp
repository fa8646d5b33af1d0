// Worker sizing at start, the governor's targets and hysteresis, its thread with an injected
// memory probe and clock, and the shared rule with the interactive throttle.
#include <gtest/gtest.h>

#include <deque>

#include "indexer/thumbs/worker_governor.h"
#include "indexer/thumbs/worker_sizing.h"

namespace kestil::thumbs {
namespace {

// Checks how many workers may run at once, from the start-up sizing through the governor's later
// changes to the cap while the user interacts. Sizing and targets are plain functions of thread
// count, processors and a memory reading, so tables of cases cover them. The sampler turns a row
// of targets into limits, rising slowly and falling faster, and ThreadRig runs the full governor
// loop over scripted readings. In the throttle tests the governor and the interactive requests
// share one WorkerThrottle, and the result is read from the core's worker_limit.
constexpr std::uint64_t GiB = 1024ull * 1024 * 1024;
using Mem = std::optional<platform::MemoryStatus>;

// Takes fractions so that cases can sit just below a threshold, such as 0.9 GiB available.
Mem mem(double total_gib, double available_gib) {
    return platform::MemoryStatus{static_cast<std::uint64_t>(total_gib * GiB),
                                  static_cast<std::uint64_t>(available_gib * GiB)};
}

TEST(ThumbSizing, FixedWorkerCountFromTheEnvironment) {
    struct Case {
        std::optional<std::string_view> env;
        std::optional<unsigned> fixed;
    };
    // Accepted are 1 to 64, with one leading plus or leading zeros. Zero, 65, a sign too many, a
    // blank, trailing text, an overflowing number and an unset variable all yield no fixed count.
    for (const Case& c : {Case{"8", 8}, Case{"+12", 12}, Case{"1", 1}, Case{"64", 64}, Case{"064", 64},
                          Case{"0", {}}, Case{"65", {}}, Case{"++3", {}}, Case{"-3", {}}, Case{" 3", {}},
                          Case{"3x", {}}, Case{"", {}}, Case{"+", {}}, Case{"99999999999", {}}, Case{{}, {}}})
        EXPECT_EQ(parse_fixed_worker_count(c.env), c.fixed) << (c.env ? *c.env : "(unset)");
}

TEST(ThumbSizing, ThreadsLimitAndVideoCap) {
    struct Case {
        std::optional<std::string_view> env;
        unsigned processors;
        Mem memory;
        unsigned threads, limit, video_cap;
        bool fixed;
    };
    // Two processors are left free, with at least one thread: 16 gives 14, 4 gives 2, and 3 and 2
    // give 1. Low memory lowers the limit but not the thread count, so the limit can rise later. A
    // fixed count of 6 ignores memory even at 0.5 GiB.
    const Case cases[] = {
        {{}, 16, mem(64, 32), 14, 14, 2, false},
        {{}, 16, mem(16, 3), 14, 2, 2, false},     // reserve 2 GiB, 1 GiB left: 2 workers
        {{}, 16, mem(16, 0.9), 14, 1, 2, false},   // below 1 GiB
        {{}, 16, std::nullopt, 14, 14, 2, false},  // unusable reading
        {{}, 16, mem(0, 4), 14, 14, 2, false},     // no total
        {{}, 16, mem(4, 8), 14, 14, 2, false},     // more available than total
        {{}, 2, mem(64, 32), 1, 1, 1, false},
        {{}, 3, mem(64, 32), 1, 1, 1, false},
        {{}, 4, mem(64, 32), 2, 2, 1, false},
        {"6", 16, mem(16, 0.5), 6, 6, 2, true},
    };
    for (const auto& c : cases) {
        const auto s = size_thumbnail_workers(c.env, c.processors, c.memory);
        EXPECT_EQ(s.thread_count, c.threads) << c.processors;
        EXPECT_EQ(s.worker_limit, c.limit) << c.processors;
        EXPECT_EQ(s.video_cap, c.video_cap) << c.processors;
        EXPECT_EQ(s.fixed, c.fixed);
    }
}

TEST(ThumbGovernor, Targets) {
    struct Case {
        unsigned threads, processors;
        Mem memory;
        unsigned target;
    };
    // The smallest bound wins. With 8 processors two are left free, giving 6; 4 threads cap the
    // target at 4; 2 processors allow 1 however much memory there is. Of 16 GiB, 2 are reserved: 3
    // available leave 1 GiB for 2 workers, 4 leave 2 GiB for 4. Without a reading, memory sets no
    // bound.
    const Case cases[] = {
        {6, 8, mem(64, 32), 6},    {14, 16, mem(16, 3), 2},  {14, 16, mem(12, 2), 1},
        {14, 16, mem(16, 0.9), 1}, {32, 2, mem(64, 60), 1},  {14, 16, std::nullopt, 14},
        {4, 16, mem(64, 32), 4},   {14, 16, mem(16, 4), 4},
    };
    for (const auto& c : cases) EXPECT_EQ(governor_target(c.threads, c.processors, c.memory), c.target);
}

// Feeds targets one sample at a time and returns the limits applied.
std::vector<std::optional<unsigned>> run(GovernorSampler& s, std::vector<std::pair<unsigned, bool>> samples) {
    std::vector<std::optional<unsigned>> applied;
    for (auto [target, critical] : samples) applied.push_back(governor_decide(s, target, critical));
    return applied;
}

TEST(ThumbGovernor, RisesOneStepEveryThirdHighSample) {
    GovernorSampler s = start_sampler(1, 6);
    std::vector<std::pair<unsigned, bool>> samples(18, {6, false});
    const auto applied = run(s, samples);
    std::vector<std::optional<unsigned>> expected(18);
    // Indexes 2, 5, 8, 11 and 14 apply the limits 2 to 6. The last three samples change nothing,
    // as the limit has reached the target.
    for (unsigned step = 0; step < 5; ++step) expected[step * 3 + 2] = 2 + step;
    EXPECT_EQ(applied, expected);
    EXPECT_EQ(s.current, 6u);
}

TEST(ThumbGovernor, LowersAtTheSecondLowSampleUnlessMemoryIsCritical) {
    GovernorSampler s = start_sampler(6, 6);
    // Falling goes straight to the target, 6 to 4, and not one step at a time as rising does.
    EXPECT_EQ(run(s, {{4, false}, {4, false}}), (std::vector<std::optional<unsigned>>{std::nullopt, 4u}));
    GovernorSampler t = start_sampler(6, 6);
    EXPECT_EQ(run(t, {{4, false}, {6, false}, {4, false}}),
              (std::vector<std::optional<unsigned>>{std::nullopt, std::nullopt, std::nullopt}))
        << "a sample at the current limit cancels the pending lower";
    GovernorSampler u = start_sampler(6, 6);
    // Critical memory skips the wait for a second sample.
    EXPECT_EQ(run(u, {{1, true}}), (std::vector<std::optional<unsigned>>{1u}));
    GovernorSampler v = start_sampler(2, 6);
    // Two high samples, a low one, then two more: no three in succession, so the limit stays at 2.
    // The single low sample is not enough to lower it either.
    EXPECT_EQ(run(v, {{6, false}, {6, false}, {1, false}, {6, false}, {6, false}}),
              (std::vector<std::optional<unsigned>>(5))) << "a low sample resets the rise count";
}

TEST(ThumbGovernor, StartValue) {
    // The start value is kept between 1 and the maximum: 0 becomes 1 and 9 becomes 6.
    EXPECT_EQ(start_sampler(0, 6).current, 1u);
    EXPECT_EQ(start_sampler(9, 6).current, 6u);
    EXPECT_EQ(start_sampler(3, 6).current, 3u);
}

// Runs the governor's loop on the calling thread, with its clock and memory probe replaced by
// hooks that also record. A test fills readings, calls run once, and then compares limits, samples
// and ticks.
struct ThreadRig {
    std::shared_ptr<BuilderCore> core = std::make_shared<BuilderCore>("unused", "unused", 6, 1, 2);
    std::shared_ptr<WorkerThrottle> throttle = std::make_shared<WorkerThrottle>(1, false);
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::deque<Mem> readings;  // one per sample; the governor is stopped when they run out
    std::vector<unsigned> limits;  // the service's limit after each sample
    int samples = 0;
    int ticks = 0;

    void run() {
        GovernorInputs in{stop, throttle, core, {}, {}};
        in.probe.processors = [] { return 8u; };
        in.probe.memory = [this]() -> Mem {
            // The effect of a sample is visible only after the probe has returned, so each call
            // records the limit left by the sample before it. The last one is recorded after the
            // governor ends.
            if (samples > 0) limits.push_back(core->state.lock()->worker_limit);
            ++samples;
            Mem m = readings.front();
            readings.pop_front();
            return m;
        };
        in.pacing.tick = std::chrono::milliseconds(0);
        in.pacing.ticks_per_sample = 3;
        in.pacing.sleep = [this](std::chrono::milliseconds) {
            ++ticks;
            // The stop is raised from the sleep after the last reading, so that reading is still
            // acted on and the probe does not reach an empty queue.
            if (readings.empty()) stop->store(true);
        };
        thumbnail_worker_governor(std::move(in));
        limits.push_back(core->state.lock()->worker_limit);
    }
};

TEST(ThumbGovernor, ThreadFollowsTheInjectedMemoryProbe) {
    ThreadRig rig;
    // Plenty of memory: up to 2 after three samples; then memory becomes critical: 1 at once.
    rig.readings = {mem(64, 32), mem(64, 32), mem(64, 32), mem(64, 32), mem(16, 0.5)};
    rig.run();
    // The third high sample raises the limit to 2, the fourth begins a new count, and the critical
    // fifth drops it to 1 at once.
    EXPECT_EQ(rig.limits, (std::vector<unsigned>{1, 1, 2, 2, 1}));
    EXPECT_EQ(rig.throttle->values.lock()->governor_limit, 1u);
}

TEST(ThumbGovernor, StopDuringTheSleepEndsWithoutALastSample) {
    ThreadRig rig;
    rig.readings = {mem(64, 32)};
    rig.run();
    EXPECT_EQ(rig.samples, 1);
    // A probe call after the stop would take from an empty queue, so the stop has to be noticed
    // before the next sample.
    EXPECT_EQ(rig.ticks, 4) << "three ticks before the sample, one after which the stop is seen";
}

TEST(ThumbThrottle, InteractiveCapAndGenerations) {
    auto core = std::make_shared<BuilderCore>("unused", "unused", 32, 20, 2);
    WorkerThrottle throttle(20, true);
    std::atomic<std::uint64_t> generation{1};
    ASSERT_TRUE(apply_interactive_throttle(throttle, *core, true, generation, 1));
    // Interaction caps the limit at 12, down from the base of 20.
    EXPECT_EQ(core->state.lock()->worker_limit, 12u);
    // The governor applies a new base while the page interacts: still capped.
    apply_governor_limit(throttle, *core, 24);
    EXPECT_EQ(core->state.lock()->worker_limit, 12u);
    // The throttle remembers the uncapped base, which is what the limit returns to when the
    // interaction ends.
    EXPECT_EQ(throttle.values.lock()->governor_limit, 24u);
    generation = 2;
    ASSERT_TRUE(apply_interactive_throttle(throttle, *core, false, generation, 2));
    // Back to 24, the newest base, and not to the 20 in force when the interaction began.
    EXPECT_EQ(core->state.lock()->worker_limit, 24u);
    // An older request that runs late changes nothing.
    ASSERT_TRUE(apply_interactive_throttle(throttle, *core, true, generation, 1));
    EXPECT_EQ(core->state.lock()->worker_limit, 24u);
    apply_governor_limit(throttle, *core, 8);
    generation = 3;
    ASSERT_TRUE(apply_interactive_throttle(throttle, *core, true, generation, 3));
    // The cap can only lower the limit: a base of 8 is already under 12 and stays.
    EXPECT_EQ(core->state.lock()->worker_limit, 8u);
}

TEST(ThumbThrottle, WithoutTheSwitchTheGovernorIgnoresTheInteractiveFlag) {
    auto core = std::make_shared<BuilderCore>("unused", "unused", 34, 1, 2);
    WorkerThrottle throttle(1, false);
    // Set directly, since the point is what the governor does with the flag when the switch is
    // off.
    throttle.values.lock()->interactive = true;
    apply_governor_limit(throttle, *core, 20);
    EXPECT_EQ(core->state.lock()->worker_limit, 20u);
    WorkerThrottle enabled(1, true);
    enabled.values.lock()->interactive = true;
    apply_governor_limit(enabled, *core, 20);
    // The same base and flag with the switch on: 20 is capped to 12.
    EXPECT_EQ(core->state.lock()->worker_limit, 12u);
}

TEST(ThumbThrottle, PoisonedLockAppliesNothing) {
    auto core = std::make_shared<BuilderCore>("unused", "unused", 8, 3, 2);
    WorkerThrottle throttle(3, true);
    throttle.values.poison();
    apply_governor_limit(throttle, *core, 6);
    // This call has no return value to report through, so it leaves the limit of 3 untouched; the
    // interactive call below returns the error.
    EXPECT_EQ(core->state.lock()->worker_limit, 3u);
    std::atomic<std::uint64_t> generation{1};
    auto r = apply_interactive_throttle(throttle, *core, true, generation, 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kPoisonedLockText);
}

}  // namespace
}  // namespace kestil::thumbs
