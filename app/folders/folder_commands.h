// The folder-manager commands: plain functions that take their parsed arguments (folder_args.h)
// and the services they use, and return the reply as JSON text or the error text. All run
// synchronously on the dispatcher's thread.
//
// add_folder            {"path"}                               -> null
// apply_folder_manager  {"settings", "forceScan"?, "deferScan"?} -> null
// folder_manager_settings (no arguments)                        -> [{"path","policy"},…]
// retry_setup_scans     {"paths"}                               -> null
// photo_ids_under_roots {"paths"}                               -> [media id,…] ascending
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "app/folders/folder_args.h"
#include "common/poison_mutex.h"
#include "common/result.h"
#include "indexer/roots/roots_entry.h"
#include "indexer/scan/scan_entry.h"

namespace kestil::app {

// What the commands use of the application state. Every member refers to the one instance the
// application owns; nothing is copied.
struct FolderServices {
    const std::string& data_dir;
    // False once the shutdown has begun.
    const std::atomic<bool>& accepting_work;
    // The scanner-sender lock and the sending end of the scanner channel it guards.
    PoisonMutex<scan::ScannerSender>& scanner_sender;
    scan::ScanRequestState& scan_requests;
    // The enabled lower-case extensions (OptionsState::enabled_extensions).
    PoisonMutex<std::vector<std::string>>& enabled_extensions;
};

// Adds `path` (an existing directory) as an "always" root at the end of the list, replacing a
// root written the same up to trailing "/", stores the list, sends ReloadRoots and requests an
// "always" scan of the path, all under the scanner-sender lock.
Result<std::string> add_folder(const FolderServices& services, const AddFolderArgs& args);

// Stores the whole list, sends ReloadRoots, requests the scans (none with deferScan; every root
// not excluded with forceScan; else the new and changed roots) and sends LibraryChanged. A path
// that is not already a root must be an existing directory.
Result<std::string> apply_folder_manager(const FolderServices& services, const ApplyFolderManagerArgs& args);

// The stored root list, in its stored order.
Result<std::string> folder_manager_settings(const std::string& data_dir);

// A one-time scan request per path (each an existing directory), in order; the first refusal
// ends the command. The root list is not touched.
Result<std::string> retry_setup_scans(const FolderServices& services, const RetrySetupScansArgs& args);

// Ids of the photos (not videos, not duplicates, extension enabled) in managed folders that lie
// under one of `paths` and that a "once" or "always" root governs, ascending.
Result<std::string> photo_ids_under_roots(const FolderServices& services, const PhotoIdsUnderRootsArgs& args);

// The roots of `after` that need a scan because they are new or their policy changed (never an
// excluded one), in the order of `after`, with their paths as written there. Paths are compared
// with trailing "/" dropped.
std::vector<roots::RootSetting> changed_or_new_roots(const std::vector<roots::RootSetting>& before,
                                                     const std::vector<roots::RootSetting>& after);

}  // namespace kestil::app
