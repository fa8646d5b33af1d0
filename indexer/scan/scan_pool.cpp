// The scan pool over oneTBB.
#include "indexer/scan/scan_pool.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <exception>

namespace kestil::indexer {

// Runs index loops in parallel on oneTBB, inside a scan's own fixed-size arena or, with no pool
// given, wherever the caller already runs. The loop blocks until the calls are done, so the
// callable may capture the caller's locals by reference.
struct ScanWorkerPool::Impl {
    // Initializes at once instead of at first use, so a failure surfaces inside the try block of
    // create.
    explicit Impl(int threads) : arena(threads) { arena.initialize(); }
    oneapi::tbb::task_arena arena;
};

ScanWorkerPool::ScanWorkerPool(std::unique_ptr<Impl> impl, int threads) : impl_(std::move(impl)), threads_(threads) {}
// Defined here, where Impl is complete, as unique_ptr needs to delete it.
ScanWorkerPool::~ScanWorkerPool() = default;

Result<std::unique_ptr<ScanWorkerPool>> ScanWorkerPool::create(int threads) {
    if (threads < 1) return err("a worker pool needs at least one thread");
    try {
        auto impl = std::make_unique<Impl>(threads);
        return std::unique_ptr<ScanWorkerPool>(new ScanWorkerPool(std::move(impl), threads));
    } catch (const std::exception& e) {
        return err(std::string(e.what()));
    }
}

void ScanWorkerPool::execute(const std::function<void()>& body) { impl_->arena.execute(body); }

void parallel_for_each_index(ScanWorkerPool* pool, std::size_t n, const std::function<void(std::size_t)>& fn) {
    if (n == 0) return;
    auto run = [&] {
        // Grain size 1 lets the range split down to single indexes, which helps when calls vary in
        // cost.
        oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<std::size_t>(0, n, 1),
                                  [&](const oneapi::tbb::blocked_range<std::size_t>& r) {
                                      for (std::size_t i = r.begin(); i != r.end(); ++i) fn(i);
                                  });
    };
    if (pool) pool->execute(run);
    else run();
}

}  // namespace kestil::indexer
