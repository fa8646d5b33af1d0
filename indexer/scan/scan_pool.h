// The data-parallel pool of one scan: a oneTBB arena of a fixed size, or the process-wide
// default pool when the scan could not get one of its own. Order-keeping parallel maps run in it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "common/result.h"

namespace kestil::indexer {

class ScanWorkerPool {
public:
    // Fails when the arena cannot be made.
    static Result<std::unique_ptr<ScanWorkerPool>> create(int threads);
    ~ScanWorkerPool();
    ScanWorkerPool(const ScanWorkerPool&) = delete;
    ScanWorkerPool& operator=(const ScanWorkerPool&) = delete;

    int threads() const { return threads_; }
    // Runs `body` inside the arena; parallel work it starts uses the arena's threads.
    void execute(const std::function<void()>& body);

private:
    struct Impl;
    explicit ScanWorkerPool(std::unique_ptr<Impl> impl, int threads);
    std::unique_ptr<Impl> impl_;
    int threads_ = 1;
};

// Calls fn(i) for every i in [0, n) in parallel: in `pool` when given, else in the default pool.
// An exception of any call is rethrown on the calling thread.
void parallel_for_each_index(ScanWorkerPool* pool, std::size_t n, const std::function<void(std::size_t)>& fn);

}  // namespace kestil::indexer
