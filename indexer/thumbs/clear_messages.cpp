// The scanner thread's handling of the cache-clearing messages.
#include "indexer/thumbs/clear_messages.h"

#include "indexer/thumbs/cache_clearing.h"

namespace kestil::thumbs {

ClearAllReply handle_clear_thumbnail_cache(BuilderCore& core, const EventEmitter& emit) {
    auto r = clear_all_thumbnails(core);
    // The page reloads whatever the cache now holds, also after a failure.
    if (emit) emit(kThumbnailCacheCleared, "true");
    return r;
}

ClearFolderReply handle_clear_folder_thumbnails(BuilderCore& core, std::int64_t folder_id,
                                                const EventEmitter& emit) {
    auto r = clear_folder_thumbnails(core, folder_id);
    if (!r) return err(std::move(r).error());
    if (emit) emit(kThumbnailFolderCacheCleared, folder_cache_cleared_payload(folder_id, r->cleared_ids));
    if (r->queue_error) return err(std::move(*r->queue_error));
    return FolderClearReply{static_cast<std::uint64_t>(r->cleared_ids.size()), r->paused};
}

}  // namespace kestil::thumbs
