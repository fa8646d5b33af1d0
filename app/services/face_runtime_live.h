// The face runtime of this build behind the lifecycle's interface: the set-up creates it, the shutdown
// stops it through it, and the face commands and the scanner (app/scanning/scanner_face_hooks.h)
// reach the runtime itself through face_runtime().
#pragma once

#include <memory>

#include "analysis/faces/run/face_runtime.h"
#include "app/core/face_lifecycle.h"
#include "indexer/scan/scan_entry.h"

namespace kestil::app {

class LiveFaceRuntime final : public FaceRuntime {
public:
    // `tools` replaces the real run tools (tests); its thumbnail count is filled in from the inputs
    // when it has none.
    explicit LiveFaceRuntime(const FaceRuntimeInputs& inputs, faces::FaceRunTools tools = faces::face_run_tools());
    void request_stop() override;
    Result<std::vector<ServiceThread>> take_worker_threads() override;
    std::shared_ptr<faces::FaceRuntime> face_runtime() override { return runtime_; }

private:
    std::shared_ptr<faces::FaceRuntime> runtime_;
};

// The face option copies of an options record.
faces::FaceOptionValues face_option_values(const AppOptions& options);

}  // namespace kestil::app
