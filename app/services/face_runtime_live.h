// The face runtime of this build behind the lifecycle's interface: the set-up creates it, the shutdown
// stops it through it, the face commands reach the runtime itself through face_runtime(), and the
// scanner asks it for a run after each scan.
#pragma once

#include <memory>

#include "analysis/faces/run/face_runtime.h"
#include "app/services/face_runtime.h"
#include "indexer/scan/scanner_thread.h"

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

// What the scanner does with faces after each scan: when detection is on and the user has not
// stopped recognition, ask for a run and start it (its error is dropped). Empty hooks without a runtime.
scan::FaceRunHooks scanner_face_hooks(const std::shared_ptr<FaceRuntime>& record);

}  // namespace kestil::app
