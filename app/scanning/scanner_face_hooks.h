// What the scanner does with faces after each scan: when detection is on and the user has not
// stopped recognition, ask for a run and start it (its error is dropped). Empty hooks without a runtime.
#pragma once

#include <memory>

#include "app/core/face_lifecycle.h"
#include "indexer/scan/scan_entry.h"

namespace kestil::app {

scan::FaceRunHooks scanner_face_hooks(const std::shared_ptr<FaceRuntime>& record);

}  // namespace kestil::app
