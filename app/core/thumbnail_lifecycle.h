// The thumbnail build service as the lifecycle sees it: the pause flag with its count
// of taken jobs, the worker limit, and the stop and join of the shutdown. The set-up
// starts it in three steps (workers, cache writer, service) through ThumbnailStarter.
// app/thumbs/builder_service.h implements both over the thumbnail subsystem.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/core/app_handle.h"
#include "library/db.h"
#include "library/sqlite.h"

namespace kestil::thumbs {
class ThumbnailBuilder;
}

namespace kestil::app {

struct ThumbnailPauseView {
    bool paused = false;
    // Jobs a worker has taken whose result the cache writer has not yet handled.
    std::uint64_t in_flight = 0;
};

class ThumbnailService {
public:
    virtual ~ThumbnailService() = default;
    // Under the queue lock (a poisoned one is used as it is), then wakes every worker.
    virtual void set_paused(bool paused) = 0;
    virtual ThumbnailPauseView pause_view() = 0;
    // The queue's current worker limit.
    virtual unsigned worker_limit() = 0;
    // Never fails: drops queued jobs, lifts the pause, wakes the workers, which then end.
    virtual void stop() = 0;
    // Stops, joins every worker, then the cache writer (which stores what it received).
    // Error texts: "thumbnail worker panicked", "thumbnail writer panicked",
    // "thumbnail cache write failed during shutdown: …".
    virtual std::optional<std::string> shutdown() = 0;
    // The build queue itself, which the thumbnail commands, the thumb protocol, the governor and
    // the scanner work on; none for a service that is not the thumbnail subsystem's (fakes).
    virtual std::shared_ptr<thumbs::ThumbnailBuilder> builder() { return nullptr; }
};

struct ThumbnailPlan {
    unsigned worker_count = 1;
    unsigned initial_limit = 1;
    unsigned video_cap = 1;
};

// The three start steps, called in this order by the set-up. When the databases fail
// to open between the first two steps, the starter is dropped: its workers are detached.
class ThumbnailStarter {
public:
    virtual ~ThumbnailStarter() = default;
    // The queue state, the in-flight set, the service flag, the result channel (256) and
    // one worker thread per worker count; the starter's own sender is dropped afterwards.
    // Jobs read library.db and thumbs.db at `paths`.
    virtual void start_workers(const ThumbnailPlan& plan, const DataPaths& paths, const AppHandle& app) = 0;
    // The cache writer owns both connections for its whole life.
    virtual void start_cache_writer(db::Connection library, db::Connection thumbs, const AppHandle& app) = 0;
    virtual std::shared_ptr<ThumbnailService> finish() = 0;
};

}  // namespace kestil::app
