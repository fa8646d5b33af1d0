// Re-pointing duplicate groups whose original left the managed library.
#include "indexer/duplicates/duplicate_links.h"

#include <cstdint>
#include <vector>

namespace kestil::duplicates {

namespace {

// Binds by position: a is ?1 and b is ?2, so the callers below pass the new original first and the
// old one second.
db::SqlStatus run_with(db::Connection& conn, const char* sql, std::int64_t a, std::int64_t b) {
    auto st = conn.prepare(sql);
    if (!st) return err(std::move(st).error());
    st->bind(1, a).bind(2, b);
    return st->run();
}

}  // namespace

// Promotes the managed duplicate with the lowest id in each affected group. If original 5 is
// unmanaged and 8 and 12 are its managed duplicates, 12 and 5 end up pointing at 8, and 8 points
// at nothing. The first failing statement ends the run, and no transaction is opened here, so
// undoing earlier updates depends on one held by the caller.
db::SqlStatus maintain_duplicate_links(db::Connection& conn) {
    std::vector<std::int64_t> orphaned_originals;
    {
        // The ids are collected in full before any update, because the updates change
        // duplicate_of, the column this query selects on.
        auto st = conn.prepare(
            "SELECT DISTINCT r.id FROM media r JOIN folder rf ON rf.id=r.folder_id "
            "WHERE rf.managed=0 AND EXISTS (SELECT 1 FROM media d JOIN folder df ON df.id=d.folder_id "
            "WHERE d.duplicate_of=r.id AND df.managed=1)");
        if (!st) return err(std::move(st).error());
        for (;;) {
            auto step = st->step();
            if (!step) return err(std::move(step).error());
            if (*step == db::Step::Done) break;
            orphaned_originals.push_back(st->column_int(0));
        }
    }
    for (std::int64_t old_original : orphaned_originals) {
        std::int64_t new_original = 0;
        {
            auto st = conn.prepare(
                "SELECT d.id FROM media d JOIN folder f ON f.id=d.folder_id "
                "WHERE d.duplicate_of=?1 AND f.managed=1 ORDER BY d.id LIMIT 1");
            if (!st) return err(std::move(st).error());
            st->bind(1, old_original);
            auto step = st->step();
            if (!step) return err(std::move(step).error());
            // Without a managed duplicate there is nothing to promote, so the group keeps its
            // links.
            if (*step == db::Step::Done) continue;
            new_original = st->column_int(0);
        }
        // This also matches the promoted row, which for a moment points at itself; the clearing
        // update must therefore come after it.
        if (auto r = run_with(conn, "UPDATE media SET duplicate_of=?1 WHERE duplicate_of=?2", new_original, old_original); !r)
            return r;
        // The old original joins the group as a duplicate, so its row stays linked to the others.
        if (auto r = run_with(conn, "UPDATE media SET duplicate_of=?1 WHERE id=?2", new_original, old_original); !r)
            return r;
        auto clear = conn.prepare("UPDATE media SET duplicate_of=NULL WHERE id=?1");
        if (!clear) return err(std::move(clear).error());
        clear->bind(1, new_original);
        if (auto r = clear->run(); !r) return r;
    }
    return {};
}

}  // namespace kestil::duplicates
