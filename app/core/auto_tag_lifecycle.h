// The auto-tag runtime as the lifecycle sees it: created by the set-up with its paths
// and readiness, stopped by the shutdown (its Python worker ended with its whole
// process group, its threads joined, running searches waited for).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/tags/runtime/auto_tag_layout.h"
#include "app/core/app_handle.h"
#include "common/i18n.h"
#include "common/poison_mutex.h"
#include "common/result.h"
#include "common/service_thread.h"

namespace kestil::tags {
class AutoTagRuntime;
class QueryEmbeddingProvider;
}

namespace kestil::app {

using InteractionClock = PoisonMutex<std::optional<std::chrono::steady_clock::time_point>>;

class AutoTagRuntime {
public:
    virtual ~AutoTagRuntime() = default;
    // Under the control lock (a poisoned one is used as it is): the cancel flag and the
    // shutting-down flag; queue_auto_tag_scan refuses from then on.
    virtual void signal_shutdown() = 0;
    // Ends the running worker process and its children by killing its process group.
    // A poisoned slot lock skips the kill.
    virtual void kill_worker_process() = 0;
    // Moves every preparation and scan thread handle out. Fails when the list's lock is
    // poisoned (the shutdown then reports autoTags.stateUnavailable).
    virtual Result<std::vector<ServiceThread>> take_worker_threads() = 0;
    // Blocks until no semantic search is running; a poisoned lock is used as it is.
    virtual void wait_searches_idle() = 0;
    // The runtime behind this record, for the auto-tag commands; null where there is none.
    virtual std::shared_ptr<tags::AutoTagRuntime> tag_runtime() { return nullptr; }
    // The runtime's half of a semantic search; null where no worker can be asked (the search then
    // answers that the model must be prepared).
    virtual tags::QueryEmbeddingProvider* query_embeddings() { return nullptr; }
};

// Where the runtime's files lie (<data>/auto-tags/…, the worker script and its lists).
using AutoTagPaths = tags::AutoTagLayout;

struct AutoTagReadiness {
    bool environment_ready = false;
    bool model_ready = false;
    std::optional<std::string> device;  // from the model marker's "device=" line
};

struct AutoTagRuntimeInputs {
    AppHandle app;
    AutoTagPaths paths;
    AutoTagReadiness readiness;
    i18n::LocalText status_message;  // autoTags.modelReady or autoTags.modelRequired
    std::shared_ptr<InteractionClock> last_interaction;
};

}  // namespace kestil::app
