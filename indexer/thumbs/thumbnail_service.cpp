// Service start-up in the order the threads depend on each other: sizing, queue, connections,
// workers, writer, throttle, governor, ffmpeg.
#include "indexer/thumbs/thumbnail_service.h"

#include <cstdio>
#include <cstdlib>

#include "indexer/thumbs/cache_writer.h"
#include "indexer/thumbs/ffmpeg_frame_source.h"
#include "library/schema.h"

namespace kestil::thumbs {

ThumbnailServiceConfig config_from_environment(db::DataPaths paths, EventEmitter emit) {
    ThumbnailServiceConfig c;
    c.paths = std::move(paths);
    c.emit = std::move(emit);
    if (const char* v = std::getenv("ORMELA_PERF_THUMB_WORKERS")) c.fixed_workers_env = std::string(v);
    c.interactive_throttle_enabled = std::getenv("ORMELA_PERF_INTERACTIVE_WORKERS") != nullptr;
    return c;
}

Result<std::unique_ptr<ThumbnailService>> ThumbnailService::start(ThumbnailServiceConfig config) {
    const unsigned processors = config.probe.processors ? config.probe.processors() : 1;
    const auto memory = config.probe.memory ? config.probe.memory() : std::nullopt;
    std::optional<std::string_view> env;
    if (config.fixed_workers_env) env = *config.fixed_workers_env;
    const WorkerSizing sizing = size_thumbnail_workers(env, processors, memory);

    auto library = db::open_library_db(config.paths.library_db);
    if (!library) return err("[thumbs] " + library.error().display());
    auto thumbs = db::open_thumb_cache_db(config.paths.thumbs_db);
    if (!thumbs) return err("[thumbs] " + thumbs.error().display());

    std::unique_ptr<ThumbnailService> service(new ThumbnailService());
    service->sizing_ = sizing;
    auto core = std::make_shared<BuilderCore>(config.paths.library_db, config.paths.thumbs_db, sizing.thread_count,
                                              sizing.worker_limit, sizing.video_cap);
    service->builder_ = std::make_shared<ThumbnailBuilder>(core);

    auto [sender, receiver] = make_channel<ThumbnailBuildResult>();
    auto tools = std::make_shared<const JobTools>(std::move(config.tools));
    std::vector<ServiceThread> workers;
    for (unsigned i = 0; i < sizing.thread_count; ++i)
        workers.emplace_back([core, sender, emit = config.emit, tools]() mutable {
            thumbnail_build_worker(core, std::move(sender), std::move(emit), tools);
        });
    // The service keeps no sending end: the channel closes once every worker has ended.
    { auto drop = std::move(sender); }
    auto writer_inputs = std::make_shared<CacheWriterInputs>(CacheWriterInputs{
        std::move(receiver), std::move(library).value(), std::move(thumbs).value(), config.emit, core});
    ServiceThread writer([writer_inputs] { thumbnail_cache_writer(std::move(*writer_inputs)); });
    service->builder_->adopt_threads(std::move(workers), std::move(writer));

    service->throttle_ = std::make_shared<WorkerThrottle>(sizing.worker_limit, config.interactive_throttle_enabled);
    if (!sizing.fixed) {
        GovernorInputs in{service->governor_stop_, service->throttle_, core, config.probe, config.governor_pacing};
        service->governor_ = ServiceThread([in = std::move(in)]() mutable { thumbnail_worker_governor(std::move(in)); });
    }

    if (config.install_ffmpeg) {
        video::FfmpegTool tool = video::process_ffmpeg();
        if (!tool.program) std::fputs("[thumbs] ffmpeg not found: HEIC and video thumbnails are skipped\n", stderr);
        imaging::set_frame_source(make_ffmpeg_frame_source(std::move(tool)));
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
    governor_stop_->store(true);
}

Status ThumbnailService::join_governor() { return governor_.join(); }

Status ThumbnailService::finish_shutdown() {
    begin_shutdown();
    return builder_->shutdown_thumbnail_builder();
}

}  // namespace kestil::thumbs
