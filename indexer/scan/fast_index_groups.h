// Completing the folder groups of a fast-index enumeration: folders and files the library knows
// under the root that still exist on disk but were not among the candidates are added back, so
// the change test does not take them for vanished.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "indexer/roots/root_manifest.h"
#include "indexer/scan/scan_folder_cache.h"
#include "library/sqlite.h"

namespace kestil::indexer {

// Adds the known folders and files to `groups` and sorts them by folder path. With `stage_timing`
// on, returns the time the file-system queries took (0 otherwise).
Result<std::uint64_t> complete_fast_index_groups(db::Connection& library, const std::string& root,
                                                 const std::vector<roots::RootSetting>& roots,
                                                 std::vector<FolderListing>& groups, bool stage_timing);

}  // namespace kestil::indexer
