// Direct reads of the thumbnail cache tables.
#include "app/browse/thumb_cache_lookup.h"

#include <algorithm>

#include "library/in_list.h"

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
    return db::for_each_id_chunk(ids, [&](std::span<const std::int64_t> chunk) -> query::QueryStatus {
        db::Statement last;
        db::Statement* st = chunk.size() == db::kMaxBoundIds ? &full : &last;
        if (!st->handle()) {
            auto prepared = thumbs.prepare("SELECT media_id FROM thumb WHERE rev >= ?1 AND media_id IN (" +
                                           db::numbered_placeholders(chunk.size(), 2) + ")");
            if (!prepared) return err(QueryError::of(prepared.error()));
            *st = std::move(prepared).value();
        } else {
            st->reset();
        }
        st->bind(1, kCurrentThumbRev);
        db::bind_ids(*st, chunk, 2);
        for (;;) {
            auto s = st->step();
            if (!s) return err(QueryError::of(s.error()));
            if (*s == db::Step::Done) break;
            found(st->column_int(0));
        }
        return {};
    });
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
