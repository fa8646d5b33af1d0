// One scanner job through the scan engine.
#include "indexer/scan/engine_root_scanner.h"

#include <utility>

#include "indexer/roots/root_store.h"

namespace kestil::indexer {

EngineRootScanner::EngineRootScanner(EngineRootScannerSetup setup) : setup_(std::move(setup)) {
    if (!setup_.load_roots) setup_.load_roots = [](const DataPaths& p) { return roots::load_roots(p); };
}

scan::RootScanResult EngineRootScanner::scan_root(const scan::RootScanJob& job, const scan::BatchCallback& on_batch) {
    auto root_list = setup_.load_roots(setup_.paths);
    if (!root_list) return err("could not load the roots: " + root_list.error());

    // The scan's one value, built once here on the scanner thread.
    ScanRun run;
    run.paths = setup_.paths;
    run.inputs.directory = job.root;
    run.inputs.roots = std::move(root_list).value();
    run.inputs.candidates = job.candidates;
    run.inputs.options.enabled_extensions = job.enabled_extensions;
    run.inputs.options.detect_duplicates = job.detect_duplicates;
    if (job.cancel) {
        // Shares no ownership: the scanner keeps its stop flag alive across the call, and the
        // engine only reads it (the control's flag type is writable for its own tests).
        run.control.cancel_flag =
            std::shared_ptr<std::atomic<bool>>(std::shared_ptr<void>(), const_cast<std::atomic<bool>*>(job.cancel));
    }
    run.control.pause_gate = setup_.pause_gate;
    run.hooks = setup_.hooks;
    run.hooks.on_batch = on_batch;
    run.seams = setup_.seams;
    auto result = run_scan(run);
    if (!result) return err(scan::RootScanError(result.error().display(), result.error().is_disk_away()));
    return std::move(result).value();
}

}  // namespace kestil::indexer
