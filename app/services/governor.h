// The thumbnail worker-limit governor: adapts the worker limit every 5 s, checks its
// stop flag every 100 ms and ends as soon as it finds it set.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "app/services/thumbnail_service.h"
#include "common/poison_mutex.h"
#include "common/service_thread.h"

namespace kestil::app {

struct GovernorInputs {
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<PoisonLock> worker_limit_lock;
    std::shared_ptr<std::atomic<unsigned>> governor_limit;
    std::shared_ptr<std::atomic<bool>> interactive_throttle_active;
    std::shared_ptr<ThumbnailService> thumbnails;
    unsigned worker_count = 1;
    unsigned initial_limit = 1;
    bool interactive_workers_env = false;
};

using GovernorStarter = std::function<ServiceThread(GovernorInputs)>;

}  // namespace kestil::app
