// The scan engine behind the scanner thread: each job becomes one run_scan call with the
// roots as stored at that moment, the job's snapshot of the options, the job's cancel flag (the
// shutdown's stop) and the import pause gate, so a paused import parks the running scan.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "common/result.h"
#include "indexer/roots/root_manifest.h"
#include "indexer/scan/root_scanner.h"
#include "indexer/scan/scan_control.h"
#include "indexer/scan/scan_driver.h"
#include "indexer/scan/scan_hooks.h"
#include "library/db.h"

namespace kestil::indexer {

struct EngineRootScannerSetup {
    DataPaths paths;
    // Absent: scans never pause (they still end on the job's cancel flag).
    std::shared_ptr<WorkerPauseGate> pause_gate;
    // Empty: roots::load_roots.
    std::function<Result<std::vector<roots::RootSetting>>(const DataPaths&)> load_roots;
    // The services a scan calls (duplicates, sidecar side imports, quick thumbnails); the
    // application gives the process's duplicate service. `on_batch` is the job's own: the scanner
    // thread queues the thumbnails of each stored batch from it.
    ScanHooks hooks;
    ScanSeams seams;
};

class EngineRootScanner final : public scan::RootScanner {
public:
    explicit EngineRootScanner(EngineRootScannerSetup setup);
    // Fails with "could not load the roots: …" before scanning when the root list cannot be read
    // (a scan without it would walk into nested roots), else with the scan error's display text.
    scan::RootScanResult scan_root(const scan::RootScanJob& job, const scan::BatchCallback& on_batch) override;

private:
    EngineRootScannerSetup setup_;
};

}  // namespace kestil::indexer
