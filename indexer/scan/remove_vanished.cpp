// remove_media: the thumbs.db cache rows first (their own transaction), then the library rows in
// one transaction under the writer lock, duplicate links re-pointed before the deletes.
#include "indexer/scan/remove_vanished.h"

#include <unordered_set>

#include "library/db.h"
#include "library/store/folders/folder_sql.h"
#include "library/store/media/media_sql.h"
#include "library/store/thumbs/thumb_sql.h"

namespace kestil::indexer {

namespace {

ScanError db_error(const db::SqliteError& e) { return ScanError::failure(e.message); }

ScanStatus delete_cache_rows(db::Connection& thumbs, const std::vector<std::int64_t>& ids) {
    db::Transaction tx(thumbs);
    if (auto r = tx.begin(); !r) return err(db_error(r.error()));
    const char* sql[] = {store::thumbs::sql::kDeleteThumbOfMedia, store::thumbs::sql::kDeleteSpriteOfMedia,
                         store::thumbs::sql::kDeleteEditedOfMedia, store::thumbs::sql::kDeleteFailureOfMedia};
    std::vector<db::Statement> st;
    for (const char* s : sql) {
        auto p = thumbs.prepare(s);
        if (!p) return err(db_error(p.error()));
        st.push_back(std::move(p).value());
    }
    for (auto id : ids) {
        for (auto& s : st) {
            s.reset();
            s.bind(1, id);
            if (auto r = s.run(); !r) return err(db_error(r.error()));
        }
    }
    if (auto r = tx.commit(); !r) return err(db_error(r.error()));
    return {};
}

}  // namespace

ScanResult<std::vector<std::int64_t>> remove_media(db::Connection& library, db::Connection& thumbs,
                                                   const std::vector<std::int64_t>& ids, bool update_folders,
                                                   const ScanControl& control) {
    if (auto c = check_scan_cancel_or_pause(control); !c) return err(std::move(c).error());
    std::vector<std::int64_t> promoted;
    if (ids.empty()) return promoted;

    if (auto r = delete_cache_rows(thumbs, ids); !r) return err(std::move(r).error());
    if (auto c = check_scan_cancel(control); !c) return err(std::move(c).error());
    if (auto c = check_scan_cancel_or_pause(control); !c) return err(std::move(c).error());

    auto guard = db::lock_library_writer();
    if (guard.poisoned()) return err(ScanError::failure(db::writer_lock_poisoned_error(std::move(guard))));
    if (auto c = check_scan_cancel(control); !c) return err(std::move(c).error());
    db::Transaction tx(library);
    if (auto r = tx.begin(); !r) return err(db_error(r.error()));
    if (auto c = check_scan_cancel(control); !c) return err(std::move(c).error());

    std::vector<std::int64_t> folders;
    if (update_folders) {
        auto st = library.prepare(store::media::sql::kFolderOfMedia);
        if (!st) return err(db_error(st.error()));
        std::unordered_set<std::int64_t> seen;
        for (auto id : ids) {
            st->reset();
            st->bind(1, id);
            auto step = st->step();
            if (!step) return err(db_error(step.error()));
            if (*step == db::Step::Row && seen.insert(st->column_int(0)).second) folders.push_back(st->column_int(0));
        }
    }

    const std::unordered_set<std::int64_t> removing(ids.begin(), ids.end());
    auto dups = library.prepare(
        store::media::sql::kDuplicatesOfMediaManagedFirst);
    auto repoint = library.prepare(store::media::sql::kRepointDuplicates);
    auto clear = library.prepare(store::media::sql::kClearDuplicateLink);
    auto del = library.prepare(store::media::sql::kDeleteMedia);
    for (auto* p : {&dups, &repoint, &clear, &del})
        if (!*p) return err(db_error(p->error()));

    for (auto x : ids) {
        dups->reset();
        dups->bind(1, x);
        std::optional<std::int64_t> heir;
        for (;;) {
            auto step = dups->step();
            if (!step) return err(db_error(step.error()));
            if (*step == db::Step::Done) break;
            const auto candidate = dups->column_int(0);
            if (!removing.count(candidate)) {
                heir = candidate;
                break;
            }
        }
        dups->reset();
        if (!heir) continue;
        repoint->reset();
        repoint->bind(1, *heir).bind(2, x);
        if (auto r = repoint->run(); !r) return err(db_error(r.error()));
        clear->reset();
        clear->bind(1, *heir);
        if (auto r = clear->run(); !r) return err(db_error(r.error()));
        promoted.push_back(*heir);
    }
    for (auto id : ids) {
        del->reset();
        del->bind(1, id);
        if (auto r = del->run(); !r) return err(db_error(r.error()));
    }
    if (!folders.empty()) {
        auto key = library.prepare(
            store::folders::sql::kRefreshSortKeyOfFolder);
        auto drop = library.prepare(
            store::folders::sql::kDeleteEmptyFolder);
        if (!key) return err(db_error(key.error()));
        if (!drop) return err(db_error(drop.error()));
        for (auto f : folders) {
            key->reset();
            key->bind(1, f);
            if (auto r = key->run(); !r) return err(db_error(r.error()));
            drop->reset();
            drop->bind(1, f);
            if (auto r = drop->run(); !r) return err(db_error(r.error()));
        }
    }
    if (auto c = check_scan_cancel(control); !c) return err(std::move(c).error());
    if (auto r = tx.commit(); !r) return err(db_error(r.error()));
    return promoted;
}

ScanStatus remove_missing_media(db::Connection& library, db::Connection& thumbs, const std::vector<std::int64_t>& ids,
                                const ScanControl& control) {
    auto r = remove_media(library, thumbs, ids, false, control);
    if (!r) return err(std::move(r).error());
    return {};
}

}  // namespace kestil::indexer
