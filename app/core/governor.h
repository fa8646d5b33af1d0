// The thumbnail worker-limit governor: adapts the worker limit every 5 s, checks its
// stop flag every 100 ms and ends as soon as it finds it set.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "app/core/thumbnail_lifecycle.h"
#include "common/service_thread.h"
#include "indexer/thumbs/thumbs_entry.h"

namespace kestil::app {

struct GovernorInputs {
    std::shared_ptr<std::atomic<bool>> stop;
    // The governor's limit and the page's interactive state under one lock, shared with the
    // set_interactive_throttle command.
    std::shared_ptr<thumbs::WorkerThrottle> throttle;
    std::shared_ptr<ThumbnailService> thumbnails;
    unsigned worker_count = 1;
    unsigned initial_limit = 1;
    bool interactive_workers_env = false;
};

using GovernorStarter = std::function<ServiceThread(GovernorInputs)>;

}  // namespace kestil::app
