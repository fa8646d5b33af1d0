// Service start-up in the order the threads depend on each other: sizing, connections, queue and
// workers, writer, service, throttle, governor.
#include "indexer/thumbs/thumbnail_service.h"

#include "indexer/thumbs/cache_writer.h"
#include "library/schema.h"

namespace kestil::thumbs {

// Brings the thumbnail threads up in dependency order and takes them down again. ThumbnailStartup
// holds the shared core, links workers and writer through a result channel, then gives the threads
// it started to a ThumbnailBuilder. ThumbnailService::start runs those steps after opening both
// databases, and adds the throttle and, for sizing that is not fixed, a governor. Shutdown signals
// first and joins afterwards; the destructor repeats it for callers that skipped a step.
ThumbnailStartup::ThumbnailStartup(DataPaths paths, const WorkerSizing& sizing, EventEmitter emit,
                                   JobTools tools)
    : core_(std::make_shared<BuilderCore>(paths.library_db, paths.thumbs_db, sizing.thread_count,
                                          sizing.worker_limit, sizing.video_cap)),
      emit_(std::move(emit)),
      tools_(std::make_shared<const JobTools>(std::move(tools))) {}

void ThumbnailStartup::start_workers() {
    auto [sender, receiver] = make_channel<ThumbnailBuildResult>(kResultChannelCapacity);
    for (unsigned i = 0; i < core_->thread_count; ++i)
        workers_.emplace_back([core = core_, sender, emit = emit_, tools = tools_]() mutable {
            // Moving the sender out of the closure ties this sending end to the worker's call; a
            // copy left behind could keep the channel open after the worker has returned.
            thumbnail_build_worker(core, std::move(sender), std::move(emit), tools);
        });
    // The startup keeps no sending end: the channel closes once every worker has ended.
    results_.emplace(std::move(receiver));
}

void ThumbnailStartup::start_cache_writer(db::Connection library, db::Connection thumbs,
                                          std::chrono::milliseconds busy_retry_limit) {
    // Without a receiver there is nothing to write: start_workers has not run, or an earlier call
    // already took it.
    if (!results_) return;
    // The shared_ptr keeps the lambda below copyable although it carries a receiver and
    // connections handed over by move.
    auto inputs = std::make_shared<CacheWriterInputs>(CacheWriterInputs{
        std::move(*results_), std::move(library), std::move(thumbs), emit_, core_, busy_retry_limit});
    // Moving from the contained receiver leaves the optional engaged, so it is reset for the check
    // above to work on a second call.
    results_.reset();
    writer_ = ServiceThread([inputs] { thumbnail_cache_writer(std::move(*inputs)); });
}

std::shared_ptr<ThumbnailBuilder> ThumbnailStartup::finish() {
    auto builder = std::make_shared<ThumbnailBuilder>(core_);
    builder->adopt_threads(std::move(workers_), std::move(writer_));
    return builder;
}

Result<std::unique_ptr<ThumbnailService>> ThumbnailService::start(ThumbnailServiceConfig config) {
    const unsigned processors = config.probe.processors ? config.probe.processors() : 1;
    const auto memory = config.probe.memory ? config.probe.memory() : std::nullopt;
    std::optional<std::string_view> env;
    if (config.fixed_workers_env) env = *config.fixed_workers_env;
    const WorkerSizing sizing = size_thumbnail_workers(env, processors, memory);

    // Both connections are opened before a thread exists, so a failure here returns with nothing
    // to stop.
    auto library = db::open_library_db(config.paths.library_db);
    if (!library) return err("[thumbs] " + library.error().display());
    auto thumbs = db::open_thumb_cache_db(config.paths.thumbs_db);
    if (!thumbs) return err("[thumbs] " + thumbs.error().display());

    library->set_busy_timeout(config.writer_busy_timeout);
    thumbs->set_busy_timeout(config.writer_busy_timeout);
    ThumbnailStartup startup(config.paths, sizing, config.emit, std::move(config.tools));
    startup.start_workers();
    startup.start_cache_writer(std::move(library).value(), std::move(thumbs).value(), config.writer_busy_retry_limit);

    std::unique_ptr<ThumbnailService> service(new ThumbnailService());
    service->sizing_ = sizing;
    service->builder_ = startup.finish();
    // The throttle starts from the same limit as the core, so an interactive change before the
    // first governor sample computes from the right base.
    service->throttle_ = std::make_shared<WorkerThrottle>(sizing.worker_limit, config.interactive_throttle_enabled);
    if (!sizing.fixed) {
        GovernorInputs in{service->governor_stop_, service->throttle_, service->builder_->shared_core(), config.probe,
                          config.governor_pacing};
        service->governor_ = ServiceThread([in = std::move(in)]() mutable { thumbnail_worker_governor(std::move(in)); });
    }
    return service;
}

ThumbnailService::~ThumbnailService() {
    begin_shutdown();
    (void)join_governor();
    if (builder_) (void)builder_->shutdown_thumbnail_builder();
}

void ThumbnailService::begin_shutdown() {
    if (builder_) builder_->stop_thumbnail_builder();
    // Shutdown may pass here more than once; storing true again changes nothing.
    governor_stop_->store(true);
}

Status ThumbnailService::join_governor() { return governor_.join(); }

Status ThumbnailService::finish_shutdown() {
    // The governor is not joined here; that is left to join_governor or the destructor.
    begin_shutdown();
    return builder_->shutdown_thumbnail_builder();
}

}  // namespace kestil::thumbs
