// The fork-join loop.
#include "common/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace kestil {

void parallel_for(std::size_t tasks, std::size_t threads, const std::function<void(std::size_t)>& task) {
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < tasks; i = next++) task(i);
    };
    std::vector<std::thread> helpers;
    const std::size_t wanted = std::min(tasks, std::max<std::size_t>(threads, 1)) - (tasks ? 1 : 0);
    for (std::size_t i = 0; i < wanted; ++i) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // the threads already running, and the caller, take the rest
        }
    }
    work();
    for (auto& t : helpers) t.join();
}

std::size_t listing_threads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores * 3 / 4, 1, 12);
}

}  // namespace kestil
