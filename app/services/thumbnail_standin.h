// STAND-IN until the thumbnail subsystem lands: the thumbnail build service reduced to
// its lifecycle. The queue, the pause flag, the worker threads, the bounded result
// channel and the cache writer are real; a job is any callable (nothing in this build
// submits one), and the writer stores nothing. The thumbnail subsystem replaces this
// file with its ThumbnailBuilder behind the same two interfaces.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/services/thumbnail_service.h"
#include "common/poison_mutex.h"
#include "common/service_thread.h"

namespace kestil::app {

struct StandInThumbQueue {
    struct Data {
        bool stopped = false;
        bool paused = false;
        unsigned active = 0;
        unsigned worker_limit = 1;
        unsigned video_cap = 1;
        std::uint64_t in_flight = 0;
        std::deque<std::function<void()>> jobs;
    };
    PoisonMutex<Data> data;
    std::condition_variable wake;
};

class StandInThumbnailService final : public ThumbnailService {
public:
    StandInThumbnailService(std::shared_ptr<StandInThumbQueue> queue, std::vector<ServiceThread> workers,
                            ServiceThread writer);
    void set_paused(bool paused) override;
    ThumbnailPauseView pause_view() override;
    unsigned worker_limit() override;
    void stop() override;
    std::optional<std::string> shutdown() override;

    // Queues one job; false once stopped.
    bool submit(std::function<void()> job);

private:
    std::shared_ptr<StandInThumbQueue> queue_;
    std::mutex shutdown_mutex_;
    std::vector<ServiceThread> workers_;
    ServiceThread writer_;
};

class StandInThumbnailStarter final : public ThumbnailStarter {
public:
    void start_workers(const ThumbnailPlan& plan, const AppHandle& app) override;
    void start_cache_writer(db::Connection library, db::Connection thumbs, const AppHandle& app) override;
    std::shared_ptr<ThumbnailService> finish(const db::DataPaths& paths) override;

private:
    std::shared_ptr<StandInThumbQueue> queue_ = std::make_shared<StandInThumbQueue>();
    std::vector<ServiceThread> workers_;
    ServiceThread writer_;
    std::shared_ptr<void> receiver_;  // the result channel's receiver until the writer takes it
};

}  // namespace kestil::app
