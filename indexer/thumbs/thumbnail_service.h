// Starting and stopping the whole thumbnail service: the build queue, its worker threads, the cache
// writer and the worker-limit governor. The set-up hook calls start(); the shutdown sequence calls
// begin_shutdown() in its first stage, join_governor() later, and finish_shutdown() once commands
// that may still queue work are done.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "common/service_thread.h"
#include "indexer/thumbs/thumb_events.h"
#include "indexer/thumbs/thumbnail_builder.h"
#include "indexer/thumbs/worker.h"
#include "indexer/thumbs/worker_governor.h"
#include "indexer/thumbs/worker_sizing.h"
#include "library/db.h"

namespace kestil::thumbs {

struct ThumbnailServiceConfig {
    db::DataPaths paths;
    // ORMELA_PERF_THUMB_WORKERS when set: a valid count fixes the workers and turns the governor off.
    std::optional<std::string> fixed_workers_env;
    // ORMELA_PERF_INTERACTIVE_WORKERS was present (any value).
    bool interactive_throttle_enabled = false;
    EventEmitter emit;
    SystemProbe probe = system_probe();
    JobTools tools = default_job_tools();
    GovernorPacing governor_pacing;
    // Locate ffmpeg once and install it as the decoders' frame source (tests install their own).
    bool install_ffmpeg = true;
};

// The two environment values read from the process environment.
ThumbnailServiceConfig config_from_environment(db::DataPaths paths, EventEmitter emit);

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

    // First shutdown stage: stops the queue, cancels running builds, tells the governor to end.
    // (The shutdown also calls video::request_media_process_shutdown in this stage.)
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
