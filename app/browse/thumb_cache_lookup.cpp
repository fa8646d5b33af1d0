// Direct reads of the thumbnail cache tables.
#include "app/browse/thumb_cache_lookup.h"

#include <algorithm>

namespace kestil::browse {

using query::QueryError;

query::QueryResult<std::unordered_set<std::int64_t>> ids_with_current_thumbnail(db::Connection& thumbs,
                                                                                const std::vector<std::int64_t>& ids) {
    std::unordered_set<std::int64_t> found;
    found.reserve(ids.size());
    if (auto r = for_each_current_thumbnail(thumbs, ids, [&](std::int64_t id) { found.insert(id); }); !r)
        return err(std::move(r).error());
    return found;
}

query::QueryStatus for_each_current_thumbnail(db::Connection& thumbs, const std::vector<std::int64_t>& ids,
                                              const std::function<void(std::int64_t)>& found) {
    // Full chunks share one prepared statement; only a shorter last chunk needs its own.
    db::Statement full;
    for (std::size_t start = 0; start < ids.size(); start += db::kMaxBoundIds) {
        const std::size_t n = std::min(db::kMaxBoundIds, ids.size() - start);
        db::Statement last;
        db::Statement* st = n == db::kMaxBoundIds ? &full : &last;
        if (!st->handle()) {
            std::string sql = "SELECT media_id FROM thumb WHERE rev >= ?1 AND media_id IN (";
            for (std::size_t i = 0; i < n; ++i) {
                if (i) sql += ',';
                sql += '?';
                sql += std::to_string(i + 2);
            }
            sql += ')';
            auto prepared = thumbs.prepare(sql);
            if (!prepared) return err(QueryError::of(prepared.error()));
            *st = std::move(prepared).value();
        } else {
            st->reset();
        }
        st->bind(1, kCurrentThumbRev);
        for (std::size_t i = 0; i < n; ++i) st->bind(static_cast<int>(i + 2), ids[start + i]);
        for (;;) {
            auto s = st->step();
            if (!s) return err(QueryError::of(s.error()));
            if (*s == db::Step::Done) break;
            found(st->column_int(0));
        }
    }
    return {};
}

query::QueryResult<std::optional<SpriteRow>> sprite_sample_duration(db::Connection& thumbs, std::int64_t id) {
    auto st = thumbs.prepare("SELECT sample_duration_ms FROM sprite WHERE media_id = ?1");
    if (!st) return err(QueryError::of(st.error()));
    st->bind(1, id);
    auto s = st->step();
    if (!s) return err(QueryError::of(s.error()));
    if (*s == db::Step::Done) return std::optional<SpriteRow>();
    return std::optional<SpriteRow>(SpriteRow{st->column_opt_int(0)});
}

}  // namespace kestil::browse
