// The media rows a folder already has, and the change test that decides which of the folder's
// files on disk are stored again, which are skipped and which rows have lost their file.
#pragma once

#include <cstdint>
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
// remains are rows whose file is gone.
std::vector<KeptRecord> classify_folder_records(std::vector<FileRecord> records, ExistingRowMap& map,
                                                const StoredThisScan& stored_this_scan, std::int64_t folder_id,
                                                bool detect_duplicates);

}  // namespace kestil::indexer
