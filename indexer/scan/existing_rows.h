// The media rows a folder already has, and the change test that decides which of the folder's
// files on disk are stored again, which are skipped and which rows have lost their file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/result.h"
#include "indexer/scan/scan_hooks.h"
#include "library/store/media/scan_media_rows.h"

namespace kestil::indexer {

using ExistingRow = store::media::ExistingRow;
using ExistingRowMap = store::media::ExistingRowMap;

// The records to store, in input order. Entries found on disk are taken out of `map`; what
// remains are rows whose file is gone. An unchanged copy is kept (for the duplicate pass to
// confirm its link) only with duplicate detection on, and not when `link_stands` (may be empty;
// given the copy's file name) says its link stands as verified.
using CopyLinkStands = std::function<bool(const std::string& filename, std::int64_t target)>;
std::vector<KeptRecord> classify_folder_records(std::vector<FileRecord> records, ExistingRowMap& map,
                                                const StoredThisScan& stored_this_scan, std::int64_t folder_id,
                                                bool detect_duplicates, const CopyLinkStands& link_stands = {});

}  // namespace kestil::indexer
