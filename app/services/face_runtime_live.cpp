// The lifecycle's view of the face runtime.
#include "app/services/face_runtime_live.h"

#include "analysis/faces/run/face_run_control.h"
#include "app/core/thumbnail_lifecycle.h"
#include "indexer/thumbs/thumbs_entry.h"

namespace kestil::app {

namespace {

// Builds the face runtime from the set-up's inputs and passes the lifecycle's stop and thread
// requests to it. The runtime reaches back through two callbacks: one sends its events, the other
// counts the thumbnails still pending.
std::function<std::uint64_t()> pending_thumbnail_count(const std::shared_ptr<ThumbnailService>& service) {
    if (!service) return {};
    // Held weakly so that the face runtime does not keep the thumbnail service alive; once the
    // service or its builder is gone, the count is 0.
    std::weak_ptr<ThumbnailService> weak = service;
    return [weak]() -> std::uint64_t {
        auto s = weak.lock();
        auto builder = s ? s->builder() : nullptr;
        return builder ? builder->pending_thumbnail_count() : 0;
    };
}

}  // namespace

faces::FaceOptionValues face_option_values(const AppOptions& o) {
    return {o.face_detection_enabled, o.face_suggestions_enabled, o.face_group_threshold, o.face_suggestion_threshold};
}

LiveFaceRuntime::LiveFaceRuntime(const FaceRuntimeInputs& inputs, faces::FaceRunTools tools) {
    // Tools that bring their own count keep it. With no thumbnail service the function stays
    // empty, which is not the same as one that returns 0.
    if (!tools.pending_thumbnails) tools.pending_thumbnails = pending_thumbnail_count(inputs.thumbnails);
    faces::FaceRuntimeInit init;
    init.assets_dir = inputs.assets_dir;
    init.library_db = inputs.paths.library_db;
    init.options = face_option_values(inputs.options);
    init.emit = [events = inputs.app.events](std::string_view name, std::string payload) {
        (void)events->send(name, std::move(payload));
    };
    init.tools = std::move(tools);
    runtime_ = std::make_shared<faces::FaceRuntime>(std::move(init));
}

void LiveFaceRuntime::request_stop() { faces::request_face_stop(*runtime_); }

Result<std::vector<ServiceThread>> LiveFaceRuntime::take_worker_threads() { return faces::take_run_threads(*runtime_); }

}  // namespace kestil::app
