// open_scan_store: the scan's two connections, set for a long run of small writes.
#include "indexer/scan/scan_store.h"

#include <chrono>

#include "library/schema.h"

namespace kestil::indexer {

ScanResult<std::unique_ptr<ScanStore>> open_scan_store(const DataPaths& paths) {
    auto library = db::open_library_db(paths.library_db);
    if (!library) return err(ScanError::failure(library.error().display()));
    auto thumbs = db::open_thumb_cache_db(paths.thumbs_db);
    if (!thumbs) return err(ScanError::failure(thumbs.error().display()));
    // Fewer checkpoints (each one syncs) while a scan writes thousands of small batches; the
    // log is checkpointed as usual once the scan's connections close. Readers that never stop
    // coming still cannot keep the log from starting over.
    const db::CheckpointPolicy fewer{16384, 32768, std::chrono::milliseconds(250)};
    library->set_checkpoint_policy(fewer);
    thumbs->set_checkpoint_policy(fewer);
    (void)store::scan::use_scan_writer_settings(*library);
    return std::make_unique<ScanStore>(std::move(*library), std::move(*thumbs));
}

}  // namespace kestil::indexer
