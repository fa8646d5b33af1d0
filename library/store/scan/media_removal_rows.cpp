// Media removal: every statement prepared once per call and run per id.
#include "library/store/scan/media_removal_rows.h"

#include <limits>
#include <optional>
#include <unordered_set>

#include "library/column_read.h"
#include "library/store/folders/folder_sql.h"
#include "library/store/media/media_sql.h"
#include "library/store/thumbs/thumb_sql.h"

namespace kestil::store::scan {

namespace {
// Takes media out of the library and the thumbnail cache by id, running prepared statements once
// per id. Folders have to be collected with folders_of_media before delete_media_rows, because the
// lookup goes through the media rows; refresh_or_drop_folders comes after it, once the remaining
// media show which folders are empty. The cache deletion opens its own transaction, while the
// library functions open none and leave atomicity to the caller.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
}  // namespace

db::SqlStatus delete_thumb_cache_rows(db::Connection& thumbs, const std::vector<std::int64_t>& ids) {
    db::Transaction tx(thumbs);
    if (auto r = tx.begin(); !r) return r;
    const char* sql[] = {store::thumbs::sql::kDeleteThumbOfMedia, store::thumbs::sql::kDeleteSpriteOfMedia,
                         store::thumbs::sql::kDeleteEditedOfMedia, store::thumbs::sql::kDeleteFailureOfMedia};
    std::vector<db::Statement> st;
    for (const char* s : sql) {
        auto p = thumbs.prepare(s);
        if (!p) return err(p.error());
        st.push_back(std::move(p).value());
    }
    for (auto id : ids) {
        for (auto& s : st) {
            // SQLite refuses to bind a statement that has been stepped and not reset, so the reset
            // comes first.
            s.reset();
            s.bind(1, id);
            if (auto r = s.run(); !r) return r;
        }
    }
    return tx.commit();
}

db::SqlResult<std::vector<std::int64_t>> folders_of_media(db::Connection& library,
                                                          const std::vector<std::int64_t>& ids) {
    std::vector<std::int64_t> folders;
    auto st = library.prepare(store::media::sql::kFolderOfMedia);
    if (!st) return err(st.error());
    std::unordered_set<std::int64_t> seen;
    for (auto id : ids) {
        st->reset();
        st->bind(1, id);
        auto step = st->step();
        if (!step) return err(step.error());
        // An id without a media row adds no folder and is not an error.
        if (*step != db::Step::Row) continue;
        auto folder = db::read_int(*st, 0, kMin, kMax);
        if (!folder) return err(std::move(folder).error());
        // Media in folders 7, 4 and 7 give the list 7, 4: the set filters repeats and the vector
        // keeps the order of first sight.
        if (seen.insert(*folder).second) folders.push_back(*folder);
    }
    return folders;
}

db::SqlResult<std::vector<std::int64_t>> delete_media_rows(db::Connection& library,
                                                           const std::vector<std::int64_t>& ids) {
    std::vector<std::int64_t> promoted;
    const std::unordered_set<std::int64_t> removing(ids.begin(), ids.end());
    auto dups = library.prepare(store::media::sql::kDuplicatesOfMediaManagedFirst);
    auto repoint = library.prepare(store::media::sql::kRepointDuplicates);
    auto clear = library.prepare(store::media::sql::kClearDuplicateLink);
    auto del = library.prepare(store::media::sql::kDeleteMedia);
    // All four are checked before a row changes, so a failed prepare leaves the links and rows as
    // they were.
    for (auto* p : {&dups, &repoint, &clear, &del})
        if (!*p) return err(p->error());

    for (auto x : ids) {
        dups->reset();
        dups->bind(1, x);
        std::optional<std::int64_t> heir;
        for (;;) {
            auto step = dups->step();
            if (!step) return err(step.error());
            if (*step == db::Step::Done) break;
            auto candidate = db::read_int(*dups, 0, kMin, kMax);
            if (!candidate) return err(std::move(candidate).error());
            // An heir must outlive this call. If 1 has the duplicates 2 and 3 and the ids are 1
            // and 2, then 2 is passed over and 3 is promoted.
            if (!removing.count(*candidate)) {
                heir = *candidate;
                break;
            }
        }
        // The loop may have stopped in the middle of the result, so the read is ended before the
        // updates below.
        dups->reset();
        if (!heir) continue;
        // The other duplicates move to the heir first, then the heir's own link is cleared, since
        // an original has none.
        repoint->reset();
        repoint->bind(1, *heir).bind(2, x);
        if (auto r = repoint->run(); !r) return err(r.error());
        clear->reset();
        clear->bind(1, *heir);
        if (auto r = clear->run(); !r) return err(r.error());
        promoted.push_back(*heir);
    }
    // Deletion is a second pass: the search above needs the links to removed originals still in
    // place.
    for (auto id : ids) {
        del->reset();
        del->bind(1, id);
        if (auto r = del->run(); !r) return err(r.error());
    }
    return promoted;
}

// Both statements run for each folder, and the drop statement itself decides whether the folder is
// empty. An empty list prepares nothing.
db::SqlStatus refresh_or_drop_folders(db::Connection& library, const std::vector<std::int64_t>& folders) {
    if (folders.empty()) return {};
    auto key = library.prepare(store::folders::sql::kRefreshSortKeyOfFolder);
    auto drop = library.prepare(store::folders::sql::kDeleteEmptyFolder);
    if (!key) return err(key.error());
    if (!drop) return err(drop.error());
    for (auto f : folders) {
        key->reset();
        key->bind(1, f);
        if (auto r = key->run(); !r) return r;
        drop->reset();
        drop->bind(1, f);
        if (auto r = drop->run(); !r) return r;
    }
    return {};
}

}  // namespace kestil::store::scan
