// A small fork-join loop for large passes over memory (scans of id ranges, copies, gathers):
// tasks taken in turn from a shared counter by a few threads.
#pragma once

#include <cstddef>
#include <functional>

namespace kestil {

// Runs task(i) for every i in [0, tasks) on up to `threads` threads, the caller's
// among them, and returns when all are done. When no thread can be started the
// caller runs every task itself.
void parallel_for(std::size_t tasks, std::size_t threads, const std::function<void(std::size_t)>& task);

// Threads worth using for one listing on this machine.
std::size_t listing_threads();

}  // namespace kestil
