// Removal of media rows with their cached thumbnails; a surviving duplicate of a removed original
// becomes the new original, and, when asked, the touched folders get their sort key again or go.
#pragma once

#include <cstdint>
#include <vector>

#include "indexer/scan/scan_control.h"
#include "library/sqlite.h"

namespace kestil::indexer {

// The ids promoted to originals, in promotion order.
ScanResult<std::vector<std::int64_t>> remove_media(db::Connection& library, db::Connection& thumbs,
                                                   const std::vector<std::int64_t>& ids, bool update_folders,
                                                   const ScanControl& control);

// For files that vanished: never touches folder rows.
ScanStatus remove_missing_media(db::Connection& library, db::Connection& thumbs, const std::vector<std::int64_t>& ids,
                                const ScanControl& control);

}  // namespace kestil::indexer
