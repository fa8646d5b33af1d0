// The scanning services of the running application: the watcher, the debouncer and the
// scanner thread over the scan engine, wired to the application's shared records.
#pragma once

#include "app/core/scan_lifecycle.h"

namespace kestil::app {

StartedScanning start_scan_services(ScannerInputs inputs);

}  // namespace kestil::app
