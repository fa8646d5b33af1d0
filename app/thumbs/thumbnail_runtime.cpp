// The thumbnail runtime of the application state.
#include "app/thumbs/thumbnail_runtime.h"

#include "app/core/service_records.h"
#include "common/channel.h"

namespace kestil::app {
namespace {

// Sends `message` through the scanner sender, under its lock.
Status send_to_scanner(ScannerSenderSlot& slot, scan::ScannerMessage message) {
    auto sender = slot.lock();
    if (sender.poisoned()) {
        // The lock is given back before the error is built.
        sender.release();
        return err(kPoisonedLockText);
    }
    if (!sender->send(std::move(message))) return err(kClosedChannelText);  // also once dropped
    return {};
}

}  // namespace

std::optional<ThumbnailRuntime> thumbnail_runtime(const ServiceRecords& state) {
    auto builder = state.thumbnails ? state.thumbnails->builder() : nullptr;
    // Without a build queue or a throttle there is no runtime at all, so a caller holding one may
    // use both pointers unchecked.
    if (!builder || !state.worker_throttle) return std::nullopt;
    ThumbnailRuntime rt;
    rt.builder = std::move(builder);
    rt.throttle = state.worker_throttle;
    // The counters must be the state's own. The runtime is made anew for each call, and with its
    // default counters every request would be generation 1 and none would ever be outdated.
    rt.prioritize_generation = state.priority_generation;
    rt.throttle_generation = state.interactive_throttle_generation;
    // The lambda holds the sender slot, not `state`, which is only a reference for the length of
    // this call.
    rt.scanner.clear_all = [slot = state.scanner_sender](thumbs::ClearAllReplySender reply) {
        return send_to_scanner(*slot, scan::ClearThumbnailCache{std::move(reply)});
    };
    rt.scanner.clear_folder = [slot = state.scanner_sender](std::int64_t folder, thumbs::ClearFolderReplySender reply) {
        return send_to_scanner(*slot, scan::ClearFolderThumbnails{folder, std::move(reply)});
    };
    return rt;
}

}  // namespace kestil::app
