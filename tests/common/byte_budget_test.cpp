// The byte budget: shares within the limit at once, a share larger than the whole budget
// alone, turns in order of arrival.
#include "common/byte_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace kestil {
namespace {

TEST(ByteBudget, TakesSharesOnlyWhileTheyFit) {
    ByteBudget budget(100);
    EXPECT_TRUE(budget.try_acquire(60));
    EXPECT_TRUE(budget.try_acquire(40));
    EXPECT_FALSE(budget.try_acquire(1));
    budget.release(60);
    EXPECT_FALSE(budget.try_acquire(61));
    EXPECT_TRUE(budget.try_acquire(60));
    budget.release(100);
    EXPECT_EQ(budget.held(), 0u);
    // More than the whole budget: only alone.
    EXPECT_TRUE(budget.try_acquire(500));
    EXPECT_FALSE(budget.try_acquire(1));
    budget.release(500);
}

TEST(ByteBudget, ConcurrentHoldersNeverExceedTheLimit) {
    ByteBudget budget(100);
    std::atomic<std::uint64_t> held{0}, highest{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                const std::uint64_t share = 10 + static_cast<std::uint64_t>((t * 7 + i) % 40);
                BudgetShare taken(budget, share);
                const std::uint64_t now = held += share;
                for (std::uint64_t seen = highest; now > seen && !highest.compare_exchange_weak(seen, now);) {
                }
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                held -= share;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_LE(highest.load(), 100u);
    EXPECT_EQ(budget.held(), 0u);
}

TEST(ByteBudget, ALargeShareIsNotOvertakenBySmallOnes) {
    ByteBudget budget(100);
    budget.acquire(50);
    std::atomic<bool> large_in{false};
    std::thread large([&] {
        budget.acquire(100);  // waits for the whole budget
        large_in = true;
        budget.release(100);
    });
    while (budget.try_acquire(0)) {  // until the large one waits in line
        budget.release(0);
        std::this_thread::yield();
    }
    EXPECT_FALSE(budget.try_acquire(10)) << "a small share would overtake the waiting large one";
    budget.release(50);
    large.join();
    EXPECT_TRUE(large_in);
    EXPECT_TRUE(budget.try_acquire(10));
}

// A share that must grow takes the difference when it fits; two shares that both grow past the
// limit at once never wait on each other: each gives its share back before it waits.
TEST(ByteBudget, SharesGrowWithoutWaitingOnEachOther) {
    ByteBudget budget(100);
    {
        BudgetShare share(budget, 30);
        share.cover(20);
        EXPECT_EQ(share.bytes(), 30u);
        share.cover(70);
        EXPECT_EQ(budget.held(), 70u);
    }
    EXPECT_EQ(budget.held(), 0u);

    std::atomic<int> grown{0}, holding{0};
    auto grow = [&] {
        BudgetShare share(budget, 40);
        ++holding;
        while (holding < 2) std::this_thread::yield();  // both hold before either grows
        share.cover(90);
        EXPECT_EQ(share.bytes(), 90u);
        ++grown;
    };
    std::thread a(grow), b(grow);
    a.join();
    b.join();
    EXPECT_EQ(grown, 2);
    EXPECT_EQ(budget.held(), 0u);
}

}  // namespace
}  // namespace kestil
