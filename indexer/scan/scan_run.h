// One scan as its stages see it: what it was given, set once before it starts (the engine sets it
// from the scanner thread's job; tests and benchmarks set it themselves), and what the stages
// share while it runs, which run_scan sets when the scan starts and closes when it ends. Every
// stage takes the run and returns what it found or stored; only the driver adds that up into the
// scan's statistics.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "indexer/scan/enumerate_root.h"
#include "indexer/scan/root_disk.h"
#include "indexer/scan/scan_control.h"
#include "indexer/scan/scan_folder_cache.h"
#include "indexer/scan/scan_hooks.h"
#include "indexer/scan/scan_inputs.h"
#include "library/db.h"
#include "platform/fs/dir_walker.h"

namespace kestil::indexer {

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// Seams for tests and benchmarks.
struct ScanSeams {
    platform::WalkSeams walk;
    EnvLookup env;  // default: the process environment
    // Called after the scan body returned, before the root is checked again.
    std::function<void()> after_enumeration;
    // The mount table that tells which mount point a root lies under.
    std::string mount_table = platform::kMountInfoPath;
};

struct ScanStore;      // scan_store.h
class ScanWorkerPool;  // scan_pool.h

struct ScanRun {
    ScanRun();
    ~ScanRun();
    ScanRun(ScanRun&&);
    ScanRun& operator=(ScanRun&&);

    // Given before the scan starts: where the databases are, what to scan with which options, the
    // cancel flag and pause gate, the services it calls and the seams of tests.
    DataPaths paths;
    ScanInputs inputs;
    ScanControl control;
    ScanHooks hooks;
    ScanSeams seams;

    // Set when the scan starts, under the scan lock.
    std::string root;         // `inputs.directory`, canonical
    RootDisk disk;            // the root that governs it, and the file system it lies on
    ExtensionSet extensions;  // `inputs.options.enabled_extensions`, lower case
    bool stage_timing = false;
    std::optional<int> io_workers;  // the read-pipeline override, 1 to 32
    // The scan's connections, statement caches, batch writer and row cache; closed before the
    // scan lock is released.
    std::unique_ptr<ScanStore> store;
    std::unique_ptr<ScanWorkerPool> pool;  // null: the default pool; ends before the store
    ExclusionCache exclusions;             // each folder's sidecar read once per scan
    // Files stored so far, as every progress report counts them.
    std::uint64_t done = 0;
};

}  // namespace kestil::indexer
