// The scanner's thumbnail hooks over the build queue.
#include "indexer/thumbs/scanner_hooks.h"

#include "indexer/thumbs/cache_clearing.h"
#include "indexer/thumbs/job_selection.h"

namespace kestil::thumbs {

// Binds the scanner's four callbacks to one builder; each holds its own shared pointer, so the
// builder lives at least as long as any of them. The queueing hooks drop the count and pass on
// only success or the error text.
scan::ThumbnailHooks scanner_thumbnail_hooks(std::shared_ptr<ThumbnailBuilder> builder) {
    scan::ThumbnailHooks hooks;
    if (!builder) return hooks;
    hooks.enqueue = [builder](const std::vector<std::int64_t>& ids) -> Status {
        if (auto queued = enqueue_thumbnails(builder->core(), ids); !queued) return err(std::move(queued).error());
        return {};
    };
    hooks.enqueue_all = [builder]() -> Status {
        if (auto queued = enqueue_all_thumbnails(builder->core(), std::nullopt); !queued)
            return err(std::move(queued).error());
        return {};
    };
    hooks.clear_all = [builder] { return clear_all_thumbnails(builder->core()); };
    hooks.clear_folder = [builder](std::int64_t folder_id) -> Result<scan::FolderClearResult> {
        auto cleared = clear_folder_thumbnails(builder->core(), folder_id);
        if (!cleared) return err(std::move(cleared).error());
        // A requeueing error travels inside a successful result, so the ids that were cleared
        // still reach the scanner.
        return scan::FolderClearResult{std::move(cleared->cleared_ids), std::move(cleared->queue_error),
                                       cleared->paused};
    };
    return hooks;
}

}  // namespace kestil::thumbs
