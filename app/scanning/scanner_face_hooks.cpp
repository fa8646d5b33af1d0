// The scanner's face hooks over the face runtime of the application state.
#include "app/scanning/scanner_face_hooks.h"

#include "analysis/faces/run/face_run_control.h"

namespace kestil::app {

scan::FaceRunHooks scanner_face_hooks(const std::shared_ptr<FaceRuntime>& record) {
    auto runtime = record ? record->face_runtime() : nullptr;
    if (!runtime) return {};
    scan::FaceRunHooks hooks;
    hooks.detection_enabled = &runtime->detection_enabled;
    hooks.stopped_by_user = &runtime->user_stopped;
    hooks.rescan_requested = &runtime->run_requested;
    // The starter holds the runtime, so the flags above live as long as the scanner's hooks.
    hooks.start_run = [runtime] { (void)faces::start_face_scan_run(runtime); };
    return hooks;
}

}  // namespace kestil::app
