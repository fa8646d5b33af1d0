// The thumbnail build service as the lifecycle starts, pauses and stops it.
#include "app/thumbs/builder_service.h"

namespace kestil::app {

// Adapts the thumbnail builder to the lifecycle's interfaces. The starter creates a
// ThumbnailStartup in start_workers, hands it the two database connections in start_cache_writer,
// and turns it into a running service in finish, so the calls must come in that order. The service
// then forwards pausing, stopping and shutdown to the shared builder, while the governor thread
// works on that builder's core.
thumbs::EventEmitter thumbnail_event_emitter(const AppHandle& app) {
    return [events = app.events](std::string_view name, std::string payload) {
        (void)events->send(name, std::move(payload));
    };
}

BuilderThumbnailService::BuilderThumbnailService(std::shared_ptr<thumbs::ThumbnailBuilder> builder)
    : builder_(std::move(builder)) {}

void BuilderThumbnailService::set_paused(bool paused) { builder_->set_paused(paused); }

ThumbnailPauseView BuilderThumbnailService::pause_view() {
    // Both values are read under one lock, so they describe the same moment.
    auto s = builder_->core().state.lock();  // a poisoned lock is read as it is
    return {s->paused, s->in_flight};
}

unsigned BuilderThumbnailService::worker_limit() { return builder_->thumbnail_state_value(); }

void BuilderThumbnailService::stop() { builder_->stop_thumbnail_builder(); }

std::optional<std::string> BuilderThumbnailService::shutdown() {
    // The result is turned round here: a value is the error text, and nullopt means the shutdown
    // succeeded.
    if (auto r = builder_->shutdown_thumbnail_builder(); !r) return r.error();
    return std::nullopt;
}

BuilderThumbnailStarter::BuilderThumbnailStarter(thumbs::JobTools tools) : tools_(std::move(tools)) {}

void BuilderThumbnailStarter::start_workers(const ThumbnailPlan& plan, const DataPaths& paths,
                                            const AppHandle& app) {
    thumbs::WorkerSizing sizing;
    sizing.thread_count = plan.worker_count;
    sizing.worker_limit = plan.initial_limit;
    sizing.video_cap = plan.video_cap;
    startup_ = std::make_unique<thumbs::ThumbnailStartup>(paths, sizing, thumbnail_event_emitter(app), tools_);
    startup_->start_workers();
}

void BuilderThumbnailStarter::start_cache_writer(db::Connection library, db::Connection thumbs, const AppHandle&) {
    // Before start_workers there is no startup to receive the connections, and the call does
    // nothing.
    if (startup_) startup_->start_cache_writer(std::move(library), std::move(thumbs));
}

std::shared_ptr<ThumbnailService> BuilderThumbnailStarter::finish() {
    if (!startup_) return nullptr;
    auto service = std::make_shared<BuilderThumbnailService>(startup_->finish());
    // With the startup gone, a second finish returns null until start_workers has run again.
    startup_.reset();
    return service;
}

ServiceThread start_thumbnail_governor(GovernorInputs inputs) {
    return start_thumbnail_governor(std::move(inputs), thumbs::system_probe(), {});
}

ServiceThread start_thumbnail_governor(GovernorInputs inputs, thumbs::SystemProbe probe,
                                       thumbs::GovernorPacing pacing) {
    auto builder = inputs.thumbnails ? inputs.thumbnails->builder() : nullptr;
    // A missing builder, stop or throttle gives an empty thread, not an error.
    if (!builder || !inputs.stop || !inputs.throttle) return ServiceThread();
    thumbs::GovernorInputs in{std::move(inputs.stop), std::move(inputs.throttle), builder->shared_core(),
                              std::move(probe), std::move(pacing)};
    // The lambda is mutable because it moves its inputs on into the governor, which a const
    // capture would not allow.
    return ServiceThread([in = std::move(in)]() mutable { thumbs::thumbnail_worker_governor(std::move(in)); });
}

}  // namespace kestil::app
