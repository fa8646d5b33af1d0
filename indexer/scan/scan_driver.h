// One scan of one directory (a root, or a changed directory below one): under the process-wide
// scan lock it runs the scan body, then removes what vanished, stores what changed, imports
// changed sidecars and finishes with one clean-up transaction. Returns the statistics or one error.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "indexer/scan/scan_control.h"
#include "indexer/scan/scan_run.h"

namespace kestil::indexer {

struct SystemResources {
    bool memory_known = false;
    std::uint64_t total_physical = 0;
    std::uint64_t available_physical = 0;
    std::uint64_t cpu_count = 1;
};

SystemResources query_system_resources();
// The pool size for `requested` threads: two processors left free, 64 MiB of free memory per
// thread above a reserve.
std::uint64_t scan_worker_budget(const SystemResources& resources, std::uint64_t requested);

struct WorkerPlan {
    bool stage_timing = false;
    std::optional<int> io_workers;  // the read-pipeline override
    int cpu_workers = 1;
};

// From ORMELA_PERF_STAGE_TIMING, ORMELA_PERF_IO_WORKERS and ORMELA_PERF_CPU_WORKERS.
WorkerPlan plan_scan_workers(const EnvLookup& env, const SystemResources& resources);
// "+8" and "8" read as 8; anything else, or a value outside 1..32, reads as none.
std::optional<int> parse_worker_count(const std::optional<std::string>& text);

// Success, or "scan root became unavailable: ", "scan root is no longer a directory: " or
// "cannot read scan root: " with the root.
ScanStatus check_scan_root_still_readable(const std::string& root);

bool folder_in_nested_root(const std::vector<roots::RootSetting>& roots, const std::string& root,
                           const std::string& folder);

// Runs the scan given in `run` (its given part set, the rest as constructed). Duplicate detection
// runs when the options switch it on; the link upkeep runs at the end of every scan. Both go
// through `run.hooks.duplicates`; without one the scan does neither (the application supplies the
// process's own service). The outcome is the scan's statistics or its one error.
ScanResult<Stats> run_scan(ScanRun& run);

}  // namespace kestil::indexer
