// The media write gate serves waiters in the order they asked.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "app/core/media_write_gate.h"

namespace kestil::app {
namespace {

// Checks that the media write gate serves callers first come, first served, using real threads and
// the gate's own count of callers. The count includes the current holder as well as those waiting.
// Each test waits for a known count before it goes on, which fixes the arrival order without timed
// sleeps.
void wait_until_queued(MediaWriteGate& gate, std::uint64_t n) {
    while (gate.queued() < n) std::this_thread::yield();
}

TEST(MediaWriteGate, WaitersGetTheGateInArrivalOrder) {
    MediaWriteGate gate;
    std::mutex m;
    std::vector<int> order;
    auto holder = gate.acquire();
    std::vector<std::thread> waiters;
    for (int i = 0; i < 5; ++i) {
        waiters.emplace_back([&, i] {
            auto hold = gate.acquire();
            std::lock_guard l(m);
            order.push_back(i);
        });
        // The holder counts as one, so the target is 2 after waiter 0 has asked and 6 after waiter
        // 4.
        wait_until_queued(gate, static_cast<std::uint64_t>(i) + 2);  // each asks before the next starts
    }
    holder.release();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(gate.queued(), 0u);
}

TEST(MediaWriteGate, TheShutdownWaitReturnsAfterEveryEarlierChange) {
    MediaWriteGate gate;
    std::atomic<int> finished{0};
    auto first = gate.acquire();
    std::thread second([&] {
        auto hold = gate.acquire();
        finished.fetch_add(1);
    });
    wait_until_queued(gate, 2);
    std::thread shutdown([&] {
        wait_media_write_gate(gate);
        EXPECT_EQ(finished.load(), 2);
    });
    wait_until_queued(gate, 3);
    // Stands for the first holder's change. It comes before the release so that the shutdown
    // thread, third in line, sees 1 + 1 = 2.
    finished.fetch_add(1);
    first.release();
    second.join();
    shutdown.join();
    // Afterwards the gate is free again.
    auto again = gate.acquire();
    EXPECT_EQ(gate.queued(), 1u);
}

}  // namespace
}  // namespace kestil::app
