// The face runtime as the lifecycle sees it: created by the set-up, stopped and joined
// by the shutdown. The faces subsystem implements it with its scan state and workers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/core/app_handle.h"
#include "app/options/app_options.h"
#include "common/result.h"
#include "common/service_thread.h"
#include "library/db.h"

namespace kestil::faces {
class FaceRuntime;
}

namespace kestil::app {

class ThumbnailService;

class FaceRuntime {
public:
    virtual ~FaceRuntime() = default;
    // Under the runtime's state lock (a poisoned one is used as it is): both stop
    // requests and the shutting-down flag; start_face_scan refuses from then on.
    virtual void request_stop() = 0;
    // Moves every worker-thread handle out, leaving the list empty. Fails with the
    // poisoned-lock text when the list's lock is poisoned.
    virtual Result<std::vector<ServiceThread>> take_worker_threads() = 0;
    // The runtime behind this record, for the face commands and the scanner; null where there is none.
    virtual std::shared_ptr<faces::FaceRuntime> face_runtime() { return nullptr; }
};

struct FaceRuntimeInputs {
    AppHandle app;
    std::string assets_dir;  // the directory that holds "models"
    DataPaths paths;
    AppOptions options;
    // Asked how many thumbnail jobs wait: faces go after thumbnails. Null: none.
    std::shared_ptr<ThumbnailService> thumbnails;
};

}  // namespace kestil::app
