// Throwing cached thumbnails away and queueing them again, for the whole library or one managed
// folder. Runs on the scanner thread, so it never overlaps a scan.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "indexer/thumbs/thumbnail_builder.h"

namespace kestil::thumbs {

struct FolderCacheClearOutcome {
    std::vector<std::int64_t> cleared_ids;  // in query order
    std::optional<std::string> queue_error;  // the rows went, but queueing them again failed
    bool paused = false;                     // the service's pause flag at the end
};

// The number of jobs queued again, or an error text.
Result<std::uint64_t> clear_all_thumbnails(BuilderCore& core);
Result<FolderCacheClearOutcome> clear_folder_thumbnails(BuilderCore& core, std::int64_t folder_id);

// Deletes the thumb, sprite and failure rows of the ids in one transaction on a fresh connection;
// an empty list touches nothing.
Status clear_thumbnail_rows(const std::string& thumbs_db_path, std::span<const std::int64_t> ids);

}  // namespace kestil::thumbs
