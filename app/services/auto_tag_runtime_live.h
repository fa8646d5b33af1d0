// The auto-tag runtime of this build behind the lifecycle's interface: the set-up creates
// it with the paths and readiness it found, the shutdown stops it through it, and the
// auto-tag commands reach the runtime itself through tag_runtime().
#pragma once

#include <memory>

#include "analysis/tags/runtime/auto_tag_runtime.h"
#include "analysis/tags/runtime/query_search.h"
#include "app/core/auto_tag_lifecycle.h"

namespace kestil::app {

class LiveAutoTagRuntime final : public AutoTagRuntime {
public:
    explicit LiveAutoTagRuntime(const AutoTagRuntimeInputs& inputs);
    void signal_shutdown() override;
    void kill_worker_process() override;
    Result<std::vector<ServiceThread>> take_worker_threads() override;
    void wait_searches_idle() override;
    std::shared_ptr<tags::AutoTagRuntime> tag_runtime() override { return runtime_; }
    tags::QueryEmbeddingProvider* query_embeddings() override { return &queries_; }

private:
    std::shared_ptr<tags::AutoTagRuntime> runtime_;
    tags::RuntimeQueryEmbeddings queries_;
};

// The runtime's initial record from what the set-up found on disk.
tags::AutoTagRuntimeInit auto_tag_runtime_init(const AutoTagRuntimeInputs& inputs);

}  // namespace kestil::app
