// The fork-join loop: every task once, loops inside tasks and loops from several threads at once
// finish, and a task's exception reaches the caller instead of ending the process.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/parallel_for.h"

namespace kestil {
namespace {

TEST(ParallelFor, EveryTaskRunsOnce) {
    const std::pair<std::size_t, std::size_t> shapes[] = {{0, 4}, {1, 4}, {5, 1}, {7, 0}, {100, 3}, {1000, 64}};
    for (auto [tasks, threads] : shapes) {
        std::vector<std::atomic<int>> runs(tasks);
        parallel_for(tasks, threads, [&](std::size_t i) { ++runs[i]; });
        for (std::size_t i = 0; i < tasks; ++i) EXPECT_EQ(runs[i].load(), 1) << tasks << " tasks on " << threads;
    }
}

TEST(ParallelFor, LoopsInsideTasksAndFromSeveralThreadsFinish) {
    std::atomic<std::size_t> done{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 6; ++c) {
        callers.emplace_back([&] {
            for (int round = 0; round < 20; ++round)
                parallel_for(8, 8, [&](std::size_t) { parallel_for(8, 8, [&](std::size_t) { ++done; }); });
        });
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(done.load(), 6u * 20u * 8u * 8u);
}

TEST(ParallelFor, ATaskExceptionReachesTheCaller) {
    for (int round = 0; round < 50; ++round) {
        std::atomic<int> ran{0};
        EXPECT_THROW(parallel_for(64, 8,
                                  [&](std::size_t i) {
                                      ++ran;
                                      if (i == 37) throw std::runtime_error("task 37");
                                  }),
                     std::runtime_error);
        EXPECT_GE(ran.load(), 1);
    }
    // The loop is usable afterwards.
    std::atomic<int> after{0};
    parallel_for(16, 8, [&](std::size_t) { ++after; });
    EXPECT_EQ(after.load(), 16);
}

}  // namespace
}  // namespace kestil
