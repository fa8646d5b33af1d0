// remove_media: the thumbs.db cache rows first (their own transaction), then the library rows in
// one transaction under the writer lock, duplicate links re-pointed before the deletes.
#include "indexer/scan/remove_vanished.h"

#include <utility>

#include "library/db.h"
#include "library/store/scan/media_removal_rows.h"

namespace kestil::indexer {

namespace {

// Deletes media rows in a fixed order: cached thumbnails go first from their own database, then
// the library rows inside one transaction held under the writer lock. A failure or cancel in the
// library part therefore comes after the thumbnails are already gone. Database errors are turned
// into scan failures, and the promoted ids reach the caller only after the commit.
ScanError db_error(const db::SqliteError& e) { return ScanError::failure(e.message); }

}  // namespace

ScanResult<std::vector<std::int64_t>> remove_media(db::Connection& library, db::Connection& thumbs,
                                                   const std::vector<std::int64_t>& ids, bool update_folders,
                                                   const ScanControl& control) {
    if (auto c = check_scan_cancel_or_pause(control); !c) return err(std::move(c).error());
    std::vector<std::int64_t> promoted;
    // An empty list returns before either database or the writer lock is touched.
    if (ids.empty()) return promoted;

    if (auto r = store::scan::delete_thumb_cache_rows(thumbs, ids); !r) return err(db_error(r.error()));
    if (auto c = check_scan_cancel(control); !c) return err(std::move(c).error());
    // The last check that also handles a pause; once the writer lock is held, only the plain
    // cancel check is used.
    if (auto c = check_scan_cancel_or_pause(control); !c) return err(std::move(c).error());

    auto guard = db::lock_library_writer();
    if (guard.poisoned()) return err(ScanError::failure(db::writer_lock_poisoned_error(std::move(guard))));
    if (auto c = check_scan_cancel(control); !c) return err(std::move(c).error());
    // Declared after the guard, so it is destroyed first and the transaction ends while the lock
    // is still held.
    db::Transaction tx(library);
    if (auto r = tx.begin(); !r) return err(db_error(r.error()));
    if (auto c = check_scan_cancel(control); !c) return err(std::move(c).error());

    std::vector<std::int64_t> folders;
    if (update_folders) {
        // Must run before the delete, since the folders are looked up through the rows about to
        // go.
        auto of = store::scan::folders_of_media(library, ids);
        if (!of) return err(db_error(of.error()));
        folders = std::move(*of);
    }
    auto deleted = store::scan::delete_media_rows(library, ids);
    if (!deleted) return err(db_error(deleted.error()));
    promoted = std::move(*deleted);
    if (auto r = store::scan::refresh_or_drop_folders(library, folders); !r) return err(db_error(r.error()));
    // Last chance to cancel; after the commit the removal is reported as done.
    if (auto c = check_scan_cancel(control); !c) return err(std::move(c).error());
    if (auto r = tx.commit(); !r) return err(db_error(r.error()));
    return promoted;
}

ScanStatus remove_missing_media(db::Connection& library, db::Connection& thumbs, const std::vector<std::int64_t>& ids,
                                const ScanControl& control) {
    // With false the folder list stays empty; the promoted ids are dropped here.
    auto r = remove_media(library, thumbs, ids, false, control);
    if (!r) return err(std::move(r).error());
    return {};
}

}  // namespace kestil::indexer
