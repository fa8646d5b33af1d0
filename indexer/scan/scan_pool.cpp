// The scan pool over oneTBB.
#include "indexer/scan/scan_pool.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_group.h>
#include <oneapi/tbb/task_arena.h>

#include <exception>

namespace kestil::indexer {

struct ScanWorkerPool::Impl {
    explicit Impl(int threads) : arena(threads) { arena.initialize(); }
    oneapi::tbb::task_arena arena;
};

ScanWorkerPool::ScanWorkerPool(std::unique_ptr<Impl> impl, int threads) : impl_(std::move(impl)), threads_(threads) {}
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

struct PoolTask::Impl {
    oneapi::tbb::task_arena* arena = nullptr;  // null: the default pool
    std::function<void(std::size_t)> fn;  // before the group: outlives its tasks
    oneapi::tbb::task_group group;
    bool waited = false;
    void in_arena(const std::function<void()>& f) {
        if (arena) arena->execute(f);
        else f();
    }
};

PoolTask::PoolTask(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PoolTask::~PoolTask() {
    if (!impl_->waited) {
        try {
            impl_->in_arena([&] { impl_->group.wait(); });
        } catch (...) {
        }
    }
}

void PoolTask::wait() {
    if (impl_->waited) return;
    impl_->waited = true;
    impl_->in_arena([&] { impl_->group.wait(); });
}

std::unique_ptr<PoolTask> start_in_pool(ScanWorkerPool* pool, std::size_t parts, std::function<void(std::size_t)> fn) {
    auto impl = std::make_unique<PoolTask::Impl>();
    if (pool) impl->arena = &pool->impl_->arena;
    impl->fn = std::move(fn);
    impl->in_arena([&] {
        for (std::size_t i = 0; i < parts; ++i) impl->group.run([f = &impl->fn, i] { (*f)(i); });
    });
    return std::unique_ptr<PoolTask>(new PoolTask(std::move(impl)));
}

void parallel_for_each_index(ScanWorkerPool* pool, std::size_t n, const std::function<void(std::size_t)>& fn) {
    if (n == 0) return;
    auto run = [&] {
        oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<std::size_t>(0, n, 1),
                                  [&](const oneapi::tbb::blocked_range<std::size_t>& r) {
                                      for (std::size_t i = r.begin(); i != r.end(); ++i) fn(i);
                                  });
    };
    if (pool) pool->execute(run);
    else run();
}

}  // namespace kestil::indexer
