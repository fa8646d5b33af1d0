// What the thumbnail commands reach of the running thumbnail service: the build queue, the worker
// throttle, the request generations, and the way to the scanner thread, which alone runs cache
// clearing. Taken from the application state for each call.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "common/result.h"
#include "indexer/thumbs/thumbs_entry.h"

namespace kestil::app {

struct ServiceRecords;

// Sends the scanner its clearing messages, each carrying the reply channel's sending end. A send
// fails with the poisoned-lock text or "sending on a closed channel".
struct ScannerClearRequests {
    std::function<Status(thumbs::ClearAllReplySender reply)> clear_all;
    std::function<Status(std::int64_t folder_id, thumbs::ClearFolderReplySender reply)> clear_folder;
};

using Generation = std::shared_ptr<std::atomic<std::uint64_t>>;

struct ThumbnailRuntime {
    std::shared_ptr<thumbs::ThumbnailBuilder> builder;
    std::shared_ptr<thumbs::WorkerThrottle> throttle;
    // Requests the page sends in bursts act only while their generation is the newest.
    Generation prioritize_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
    Generation throttle_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
    ScannerClearRequests scanner;
};

// The running service of the application state, with the clearings sent through its scanner
// sender; none while no build queue runs.
std::optional<ThumbnailRuntime> thumbnail_runtime(const ServiceRecords& state);

inline constexpr const char* kThumbnailServiceNotRunning = "the thumbnail service is not running";

}  // namespace kestil::app
