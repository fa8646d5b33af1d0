// STAND-IN until the scanning subsystem lands: the scanner channel, a watcher that
// watches nothing, a debouncer that drains its channel, and a scanner thread that
// answers LibraryChanged with "library-changed" and the queueing of missing thumbnails,
// runs the two thumbnail cache clearings, leaves on Stop (or when no sender is left)
// and scans nothing. The scanning subsystem replaces this file with its
// ScannerMessage channel, file watcher, debouncer and scanner behind ScanServices.
#pragma once

#include <memory>

#include "app/services/scan_services.h"

namespace kestil::app {

std::unique_ptr<ScanServices> make_standin_scan_services();

}  // namespace kestil::app
