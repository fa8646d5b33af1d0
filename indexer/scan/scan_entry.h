// The scanning subsystem as the application wires it: the scan requests and the scanner thread
// with its messages, the watcher's debouncer, the enumeration choice, the scan events, and the
// scan engine behind the scanner thread. The application gives every scan the process's duplicate
// service, so the link upkeep runs at the end of every scan, and with detection on the pass links
// the new copies.
#pragma once

#include "indexer/scan/debouncer.h"
#include "indexer/scan/engine_root_scanner.h"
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
