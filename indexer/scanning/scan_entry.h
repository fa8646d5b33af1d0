// The entry of one scan: the scan of indexer/scan with the services the process supplies. A scan
// given no duplicate service uses the process's own, so the link upkeep runs at the end of every
// scan, and with detection on the pass links the new copies.
#pragma once

#include "indexer/scan/scan_driver.h"

namespace kestil::indexer {

ScanResult<Stats> scan_root_entry(const db::DataPaths& paths, const ScanInputs& inputs, const ScanControl& control,
                                  const ScanHooks& hooks = {}, const ScanSeams& seams = {});

}  // namespace kestil::indexer
