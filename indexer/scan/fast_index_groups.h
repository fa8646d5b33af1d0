// Completing the folder groups of a fast-index enumeration: folders and files the library knows
// under the root that still exist on disk but were not among the candidates are added back, so
// the change test does not take them for vanished.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "indexer/roots/root_manifest.h"
#include "indexer/scan/folder_rows.h"
#include "library/sqlite.h"

namespace kestil::indexer {

// `file_metadata_ns` receives the time of the file-system queries when `stage_timing` is on.
Status complete_fast_index_groups(db::Connection& library, const std::string& root,
                                  const std::vector<roots::RootSetting>& roots, std::vector<FolderListing>& groups,
                                  bool stage_timing, std::uint64_t& file_metadata_ns);

}  // namespace kestil::indexer
