// scan_root_entry: the duplicate service filled in, then the scan of the job.
#include "indexer/scanning/scan_entry.h"

#include "indexer/duplicates/scan_duplicate_service.h"

namespace kestil::indexer {

ScanResult<Stats> scan_root_entry(ScanJob job) {
    if (!job.hooks.duplicates) job.hooks.duplicates = duplicates::default_scan_duplicate_service();
    return run_scan(job);
}

ScanResult<Stats> scan_root_entry(const db::DataPaths& paths, const ScanInputs& inputs, const ScanControl& control,
                                  const ScanHooks& hooks, const ScanSeams& seams) {
    return scan_root_entry(ScanJob{paths, inputs, control, hooks, seams});
}

}  // namespace kestil::indexer
