// What one scan is given from outside the scan engine: the directory to scan, the configured
// roots, the optional fast-index candidates and the snapshot of the options it depends on.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "indexer/roots/root_manifest.h"
#include "indexer/scan/scan_candidate.h"

namespace kestil::indexer {

// The options a scan reads, copied when the scan starts.
struct ScanOptionsSnapshot {
    std::vector<std::string> enabled_extensions;  // lower case, without the dot
    bool detect_duplicates = false;
};

struct ScanInputs {
    // A root or a directory below one; must be absolute.
    std::string directory;
    // Every configured root, whatever its policy: nested roots are left to their own scans.
    std::vector<roots::RootSetting> roots;
    // The fast index's file list under `directory`; absent for a walk.
    std::optional<scan::CandidateList> candidates;
    ScanOptionsSnapshot options;
};

}  // namespace kestil::indexer
