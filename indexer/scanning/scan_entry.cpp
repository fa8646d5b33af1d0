// scan_root_entry: the duplicate service filled in, then the scan.
#include "indexer/scanning/scan_entry.h"

#include "indexer/duplicates/scan_duplicate_service.h"

namespace kestil::indexer {

ScanResult<Stats> scan_root_entry(const db::DataPaths& paths, const ScanInputs& inputs, const ScanControl& control,
                                  const ScanHooks& hooks, const ScanSeams& seams) {
    ScanHooks with_duplicates = hooks;
    if (!with_duplicates.duplicates) with_duplicates.duplicates = duplicates::default_scan_duplicate_service();
    return run_scan(paths, inputs, control, with_duplicates, seams);
}

}  // namespace kestil::indexer
