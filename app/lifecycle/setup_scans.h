// The scanning half of the set-up: reading the one-time scan journal (a corrupt file is
// reset, never fatal), reconciling it with the root list, and queuing the start-up
// scans (always roots, then the one-time scans still owed, then the change signal).
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/roots_source.h"
#include "app/services/scan_services.h"
#include "common/result.h"

namespace kestil::app {

using LineSink = std::function<void(const std::string&)>;

// Step "journal": the journal's keys. Missing file: empty. Corrupt file: a "[startup] "
// line, the file rewritten empty (a failed rewrite is reported too), empty. Any other
// read error fails.
Result<std::set<std::string>> load_once_journal(OnceScanJournalStore& store, const std::string& path,
                                                const LineSink& line);

// Keeps the journaled keys whose root still exists with policy once; rewrites the file
// when that changed (a failed write puts the old set back and fails). Returns the once
// roots to scan now: those kept whose folder exists. `is_dir` is the folder check.
Result<std::vector<RootSetting>> reconcile_once_journal(OnceScanJournalStore& store, OnceJournal& journal,
                                                        const std::vector<RootSetting>& roots,
                                                        const std::function<bool(const std::string&)>& is_dir);

// Sends the start-up scans through `sender`: every always root in list order (a failed
// send is ignored), then each of `once_roots` after adding its key to `pending`, then
// LibraryChanged. Excluded roots are never sent.
Status queue_startup_scans(OnceScanJournalStore& store, ScannerSender& sender, RootKeySet& pending,
                           const std::vector<RootSetting>& roots, const std::vector<RootSetting>& once_roots);

}  // namespace kestil::app
