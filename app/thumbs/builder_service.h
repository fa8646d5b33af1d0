// The thumbnail subsystem behind the lifecycle's interfaces: the set-up's three start steps, the
// service the pause commands and the shutdown work on, and the worker-limit governor.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/core/app_handle.h"
#include "app/core/governor.h"
#include "app/core/thumbnail_lifecycle.h"
#include "indexer/thumbs/thumbs_entry.h"

namespace kestil::app {

// The page's events of the thumbnail threads go through the application's event hub; a lost
// event is ignored.
thumbs::EventEmitter thumbnail_event_emitter(const AppHandle& app);

class BuilderThumbnailService final : public ThumbnailService {
public:
    explicit BuilderThumbnailService(std::shared_ptr<thumbs::ThumbnailBuilder> builder);
    void set_paused(bool paused) override;
    ThumbnailPauseView pause_view() override;
    unsigned worker_limit() override;
    void stop() override;
    std::optional<std::string> shutdown() override;
    std::shared_ptr<thumbs::ThumbnailBuilder> builder() override { return builder_; }

private:
    std::shared_ptr<thumbs::ThumbnailBuilder> builder_;
};

class BuilderThumbnailStarter final : public ThumbnailStarter {
public:
    // The real decoders and ffmpeg unless the tools are given.
    explicit BuilderThumbnailStarter(thumbs::JobTools tools = thumbs::default_job_tools());
    void start_workers(const ThumbnailPlan& plan, const DataPaths& paths, const AppHandle& app) override;
    void start_cache_writer(db::Connection library, db::Connection thumbs, const AppHandle& app) override;
    std::shared_ptr<ThumbnailService> finish() override;

private:
    thumbs::JobTools tools_;
    std::unique_ptr<thumbs::ThumbnailStartup> startup_;
};

// The governor over the service's queue, with the machine's processors and memory. A service
// without a build queue (a fake) gets no governor: the returned thread is empty.
ServiceThread start_thumbnail_governor(GovernorInputs inputs);

// The same with other probes and pacing, for tests.
ServiceThread start_thumbnail_governor(GovernorInputs inputs, thumbs::SystemProbe probe,
                                       thumbs::GovernorPacing pacing);

}  // namespace kestil::app
