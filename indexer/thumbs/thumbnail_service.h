// Starting and stopping the whole thumbnail service: the build queue, its worker threads, the cache
// writer and the worker-limit governor. The application's set-up runs the start in its own order
// through ThumbnailStartup and keeps the governor itself; ThumbnailService is the same start in one
// call, with its own governor, for tools and tests.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/channel.h"
#include "common/result.h"
#include "common/service_thread.h"
#include "indexer/thumbs/cache_writer.h"
#include "indexer/thumbs/thumb_events.h"
#include "indexer/thumbs/thumbnail_builder.h"
#include "indexer/thumbs/worker.h"
#include "indexer/thumbs/worker_governor.h"
#include "indexer/thumbs/worker_sizing.h"
#include "library/db.h"
#include "library/sqlite.h"

namespace kestil::thumbs {

// Results a worker may hand the cache writer before it waits for the writer to take one.
inline constexpr std::size_t kResultChannelCapacity = 256;

// The three start steps, in this order. Dropping the startup before finish() leaves the workers
// started so far running on their own (detached), as a failed start does.
class ThumbnailStartup {
public:
    ThumbnailStartup(DataPaths paths, const WorkerSizing& sizing, EventEmitter emit, JobTools tools);
    ThumbnailStartup(const ThumbnailStartup&) = delete;
    ThumbnailStartup& operator=(const ThumbnailStartup&) = delete;

    // The queue and the result channel, then one worker thread per sized thread.
    void start_workers();
    // The cache writer; it owns both connections for its whole life.
    void start_cache_writer(db::Connection library, db::Connection thumbs,
                            std::chrono::milliseconds busy_retry_limit = kBusyRetryLimit);
    // The build service, owning every thread started here.
    std::shared_ptr<ThumbnailBuilder> finish();

private:
    std::shared_ptr<BuilderCore> core_;
    EventEmitter emit_;
    std::shared_ptr<const JobTools> tools_;
    std::optional<Receiver<ThumbnailBuildResult>> results_;
    std::vector<ServiceThread> workers_;
    ServiceThread writer_;
};

struct ThumbnailServiceConfig {
    DataPaths paths;
    // ORMELA_PERF_THUMB_WORKERS when set: a valid count fixes the workers and turns the governor off.
    std::optional<std::string> fixed_workers_env;
    // ORMELA_PERF_INTERACTIVE_WORKERS was present (any value).
    bool interactive_throttle_enabled = false;
    EventEmitter emit;
    SystemProbe probe = system_probe();
    JobTools tools = default_job_tools();
    GovernorPacing governor_pacing;
    // How long the cache writer's connections wait for a lock before a try fails, and for how
    // long it tries a batch again while its database stays locked.
    std::chrono::milliseconds writer_busy_timeout{db::kBusyTimeoutMs};
    std::chrono::milliseconds writer_busy_retry_limit{kBusyRetryLimit};
};

class ThumbnailService {
public:
    // Fails when the writer's connections to library.db or thumbs.db cannot be opened.
    static Result<std::unique_ptr<ThumbnailService>> start(ThumbnailServiceConfig config);
    // Runs whatever of the shutdown has not run.
    ~ThumbnailService();
    ThumbnailService(const ThumbnailService&) = delete;
    ThumbnailService& operator=(const ThumbnailService&) = delete;

    const std::shared_ptr<ThumbnailBuilder>& builder() const { return builder_; }
    const std::shared_ptr<WorkerThrottle>& throttle() const { return throttle_; }
    const WorkerSizing& sizing() const { return sizing_; }
    bool governed() const { return governor_.joinable(); }

    // First shutdown step: stops the queue, cancels running builds, tells the governor to end.
    void begin_shutdown();
    // Joins the governor; it ends within one 100 ms tick of begin_shutdown.
    Status join_governor();
    // Joins workers and writer; "thumbnail worker panicked", "thumbnail writer panicked" or
    // "thumbnail cache write failed during shutdown: ..." when something went wrong.
    Status finish_shutdown();

private:
    ThumbnailService() = default;

    WorkerSizing sizing_;
    std::shared_ptr<ThumbnailBuilder> builder_;
    std::shared_ptr<WorkerThrottle> throttle_;
    std::shared_ptr<std::atomic<bool>> governor_stop_ = std::make_shared<std::atomic<bool>>(false);
    ServiceThread governor_;
};

}  // namespace kestil::thumbs
