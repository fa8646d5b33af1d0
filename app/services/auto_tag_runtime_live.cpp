// The lifecycle's view of the auto-tag runtime.
#include "app/services/auto_tag_runtime_live.h"

namespace kestil::app {

// Turns what the set-up found into the tag runtime's starting record, builds one shared runtime
// from it and forwards the lifecycle's calls to that object. Query embeddings work on the same
// runtime's state.
tags::AutoTagRuntimeInit auto_tag_runtime_init(const AutoTagRuntimeInputs& inputs) {
    tags::AutoTagRuntimeInit init;
    init.layout = inputs.paths;
    init.status.ready = inputs.readiness.model_ready;
    init.status.message = inputs.status_message;
    init.status.device = inputs.readiness.device;
    init.last_interaction = inputs.last_interaction;
    return init;
}

// runtime_ must be built before queries_, which takes its state; the declaration order in the
// class ensures this. The callback holds its own copy of the paths and reads the settings whenever
// it is called.
LiveAutoTagRuntime::LiveAutoTagRuntime(const AutoTagRuntimeInputs& inputs)
    : runtime_(std::make_shared<tags::AutoTagRuntime>(auto_tag_runtime_init(inputs))),
      queries_(runtime_->state(), [layout = inputs.paths] { return tags::scan_settings_from_environment(layout); }) {}

void LiveAutoTagRuntime::signal_shutdown() { runtime_->signal_shutdown(); }

void LiveAutoTagRuntime::kill_worker_process() { runtime_->end_worker_in_place(); }

Result<std::vector<ServiceThread>> LiveAutoTagRuntime::take_worker_threads() { return runtime_->take_threads(); }

void LiveAutoTagRuntime::wait_searches_idle() { runtime_->wait_work_idle(); }

}  // namespace kestil::app
