// What the thumbnail commands and the thumb protocol reach of the running thumbnail service: the
// build queue, the worker throttle, the request generations, and the way to the scanner thread,
// which alone runs cache clearing.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "common/result.h"
#include "indexer/thumbs/clear_messages.h"
#include "indexer/thumbs/thumbnail_builder.h"
#include "indexer/thumbs/worker_governor.h"

namespace kestil::app {

// Sends the scanner its clearing messages, each carrying the reply channel's sending end. A send
// fails with the poisoned-lock text or "sending on a closed channel".
struct ScannerClearRequests {
    std::function<Status(thumbs::ClearAllReplySender reply)> clear_all;
    std::function<Status(std::int64_t folder_id, thumbs::ClearFolderReplySender reply)> clear_folder;
};

struct ThumbnailRuntime {
    std::shared_ptr<thumbs::ThumbnailBuilder> builder;
    std::shared_ptr<thumbs::WorkerThrottle> throttle;
    // Requests the page sends in bursts act only while their generation is the newest.
    std::atomic<std::uint64_t> prioritize_generation{0};
    std::atomic<std::uint64_t> throttle_generation{0};
    ScannerClearRequests scanner;
};

// The runtime the commands and the protocol use; installed by the set-up once the service runs,
// cleared (null) by the shutdown or by tests.
void install_thumbnail_runtime(std::shared_ptr<ThumbnailRuntime> runtime);
std::shared_ptr<ThumbnailRuntime> thumbnail_runtime();

inline constexpr const char* kThumbnailServiceNotRunning = "the thumbnail service is not running";

}  // namespace kestil::app
