// Thumbnail worker count, initial limit and video cap from processors, memory and the
// environment override.
#include <gtest/gtest.h>

#include "app/lifecycle/worker_limits.h"
#include "platform/memory_info.h"

namespace kestil::app {
namespace {

// Feeds fixed inputs to plan_thumb_workers and compares the four fields of the returned plan with
// a table of expected plans. A second test hands meminfo text to platform::parse_meminfo, which
// yields total and available bytes, the same two quantities the plan takes as its memory figures.
// The inputs are literals, so a row means the same on a small machine as on a large one.
constexpr std::uint64_t MiB = 1024ULL * 1024;
constexpr std::uint64_t GiB = 1024 * MiB;

// Without an override the rows give processors minus two, but at least one: 3 gives 1, 5 gives 3,
// 16 gives 14. Memory lowers the initial limit alone: 6 GiB free starts 8 of the 14 workers, and
// with 5 processors that 8 is cut to the 3 workers there are.
TEST(ThumbWorkerPlan, FollowsProcessorsMemoryAndOverride) {
    struct Case {
        const char* name;
        unsigned processors;
        // No figures, a total of 0 or more available than total leaves the initial limit equal to
        // the worker count.
        std::optional<MemoryFigures> memory;
        // Whole numbers from 1 to 64 count, with leading zeros or one plus sign; other text falls
        // back to the processor rule.
        std::optional<std::string> env;
        ThumbWorkerPlan want;
    };
    const std::optional<MemoryFigures> unknown;
    const std::vector<Case> cases = {
        {"0 cpus count as 1", 0, unknown, std::nullopt, {1, 1, 1, false}},
        {"2 cpus", 2, unknown, std::nullopt, {1, 1, 1, false}},
        {"3 cpus", 3, unknown, std::nullopt, {1, 1, 1, false}},
        {"4 cpus", 4, unknown, std::nullopt, {2, 2, 1, false}},
        {"5 cpus", 5, unknown, std::nullopt, {3, 3, 2, false}},
        {"16 cpus, 900 MiB free", 16, MemoryFigures{16 * GiB, 900 * MiB}, std::nullopt, {14, 1, 2, false}},
        {"16 GiB, 6 GiB free", 16, MemoryFigures{16 * GiB, 6 * GiB}, std::nullopt, {14, 8, 2, false}},
        {"8 slots capped at 3 workers", 5, MemoryFigures{16 * GiB, 6 * GiB}, std::nullopt, {3, 3, 2, false}},
        {"4 GiB, 1.2 GiB free", 16, MemoryFigures{4 * GiB, GiB + 200 * MiB}, std::nullopt, {14, 1, 2, false}},
        {"available above total", 16, MemoryFigures{4 * GiB, 5 * GiB}, std::nullopt, {14, 14, 2, false}},
        {"total 0", 16, MemoryFigures{0, 5 * GiB}, std::nullopt, {14, 14, 2, false}},
        {"+8 fixes both", 2, MemoryFigures{16 * GiB, 100 * MiB}, "+8", {8, 8, 2, true}},
        {"64", 2, unknown, "64", {64, 64, 2, true}},
        {"1", 16, unknown, "1", {1, 1, 1, true}},
        {"0 ignored", 4, unknown, "0", {2, 2, 1, false}},
        {"65 ignored", 4, unknown, "65", {2, 2, 1, false}},
        {"-3 ignored", 4, unknown, "-3", {2, 2, 1, false}},
        {"lone plus ignored", 4, unknown, "+", {2, 2, 1, false}},
        {"empty ignored", 4, unknown, "", {2, 2, 1, false}},
        {"12a ignored", 4, unknown, "12a", {2, 2, 1, false}},
        {"++8 ignored", 4, unknown, "++8", {2, 2, 1, false}},
        {"huge ignored", 4, unknown, "99999999999999999999999", {2, 2, 1, false}},
        {"leading zeros", 4, unknown, "008", {8, 8, 2, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = plan_thumb_workers(c.processors, c.memory, c.env);
        EXPECT_EQ(got.worker_count, c.want.worker_count);
        EXPECT_EQ(got.initial_limit, c.want.initial_limit);
        EXPECT_EQ(got.video_cap, c.want.video_cap);
        EXPECT_EQ(got.fixed, c.want.fixed);
    }
}

TEST(MemInfo, ReadsTotalAndAvailableInBytes) {
    // MemFree stands between the two wanted rows with a value of 1, so taking it for the available
    // figure would show.
    auto m = platform::parse_meminfo("MemTotal:       16314132 kB\nMemFree:  1 kB\nMemAvailable:    9000000 kB\n");
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->total_bytes, 16314132ULL * 1024);
    EXPECT_EQ(m->available_bytes, 9000000ULL * 1024);
    // Both rows are required: a total alone gives no result rather than a half-filled one.
    EXPECT_FALSE(platform::parse_meminfo("MemTotal: 5 kB\n").has_value());
    EXPECT_FALSE(platform::parse_meminfo("MemTotal: x kB\nMemAvailable: 1 kB\n").has_value());
}

}  // namespace
}  // namespace kestil::app
