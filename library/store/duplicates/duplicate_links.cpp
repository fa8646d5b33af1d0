// Re-pointing duplicate groups whose original left the managed library.
#include "library/store/duplicates/duplicate_links.h"

#include <cstdint>
#include <vector>

#include "library/store/duplicates/duplicate_sql.h"

namespace kestil::store::duplicates {

namespace {

// `a` is ?1, the new original to write, and `b` is ?2, the row or group to change.
db::SqlStatus run_with(db::Connection& conn, const std::string& text, std::int64_t a, std::int64_t b) {
    auto st = conn.prepare(text);
    if (!st) return err(std::move(st).error());
    st->bind(1, a).bind(2, b);
    return st->run();
}

}  // namespace

db::SqlStatus maintain_duplicate_links(db::Connection& conn) {
    std::vector<std::int64_t> orphaned_originals;
    {
        // The whole list is collected and the statement closed before any update, because the loop
        // below changes the very duplicate_of values this query walks.
        auto st = conn.prepare(sql::unmanaged_originals_with_managed_copies());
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
            auto st = conn.prepare(sql::lowest_managed_copy());
            if (!st) return err(std::move(st).error());
            st->bind(1, old_original);
            auto step = st->step();
            if (!step) return err(std::move(step).error());
            // Without a managed copy there is nothing to promote, so the group stays as it is.
            if (*step == db::Step::Done) continue;
            new_original = st->column_int(0);
        }
        // With original 5 and copies 8 and 12, the first update points 8 and 12 at 8 and the
        // second points 5 at 8. Row 8 then names itself, so clearing its link must come last.
        if (auto r = run_with(conn, sql::repoint_copies(), new_original, old_original); !r) return r;
        if (auto r = run_with(conn, sql::set_duplicate_of(), new_original, old_original); !r) return r;
        auto clear = conn.prepare(sql::clear_duplicate_of());
        if (!clear) return err(std::move(clear).error());
        clear->bind(1, new_original);
        if (auto r = clear->run(); !r) return r;
    }
    return {};
}

}  // namespace kestil::store::duplicates
