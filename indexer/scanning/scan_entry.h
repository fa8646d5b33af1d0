// The scanning subsystem as the application wires it: the scan requests and the scanner thread
// with its messages, the watcher's debouncer, the enumeration choice, the scan events, and the
// entry of one scan: the scan of indexer/scan with the services the process supplies. A scan
// given no duplicate service uses the process's own, so the link upkeep runs at the end of every
// scan, and with detection on the pass links the new copies.
#pragma once

#include "indexer/scan/debouncer.h"
#include "indexer/scan/enumeration_choice.h"
#include "indexer/scan/once_scan_journal.h"
#include "indexer/scan/root_scanner.h"
#include "indexer/scan/scan_candidate.h"
#include "indexer/scan/scan_control.h"
#include "indexer/scan/scan_driver.h"
#include "indexer/scan/scan_events.h"
#include "indexer/scan/scan_hooks.h"
#include "indexer/scan/scan_requests.h"
#include "indexer/scan/scanner_message.h"
#include "indexer/scan/scanner_thread.h"
#include "indexer/scanning/engine_root_scanner.h"

namespace kestil::indexer {

ScanResult<Stats> scan_root_entry(ScanJob job);
// The same job made of its parts (tests and benchmarks).
ScanResult<Stats> scan_root_entry(const db::DataPaths& paths, const ScanInputs& inputs, const ScanControl& control,
                                  const ScanHooks& hooks = {}, const ScanSeams& seams = {});

}  // namespace kestil::indexer
