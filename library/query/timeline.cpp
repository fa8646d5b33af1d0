// The timeline query.
#include "library/query/timeline.h"

#include "library/column_read.h"
#include "library/query/filter_sql.h"
#include "library/query/grid_listing.h"

namespace kestil::query {

QueryResult<std::vector<TimelineMonth>> timeline_counts(db::Connection& conn, const ListingFilter& filter,
                                                        const ConceptCatalogue& concepts) {
    SqlParams params;
    params.add(filter.include_media_id.value_or(-1));
    std::string sql =
        "SELECT CAST(strftime('%Y', m.taken_at / 1000.0, 'unixepoch') AS INTEGER), "
        "CAST(strftime('%m', m.taken_at / 1000.0, 'unixepoch') AS INTEGER), "
        "SUM(CASE WHEN m.kind = 0 THEN 1 ELSE 0 END), SUM(CASE WHEN m.kind = 1 THEN 1 ELSE 0 END) "
        "FROM media m JOIN folder f ON f.id = m.folder_id WHERE m.taken_at IS NOT NULL AND ";
    sql += kVisibilityRule;
    if (auto s = build_filter_sql(sql, params, filter, false, concepts); !s) return err(std::move(s).error());
    sql += " GROUP BY 1, 2 ORDER BY 1 DESC, 2 DESC";

    auto st = conn.prepare(sql);
    if (!st) return err(QueryError::of(st.error()));
    params.bind_all(*st);
    std::vector<TimelineMonth> out;
    for (;;) {
        auto s = st->step();
        if (!s) return err(QueryError::of(s.error()));
        if (*s == db::Step::Done) break;
        // The group of capture times that have no calendar date.
        if (st->is_null(0) || st->is_null(1)) continue;
        auto year = db::read_int(*st, 0, INT32_MIN, INT32_MAX);
        if (!year) return err(QueryError::of(year.error()));
        auto month = db::read_int(*st, 1, 0, 255);
        if (!month) return err(QueryError::of(month.error()));
        auto photos = db::read_int(*st, 2, 0, 4294967295LL);
        if (!photos) return err(QueryError::of(photos.error()));
        auto videos = db::read_int(*st, 3, 0, 4294967295LL);
        if (!videos) return err(QueryError::of(videos.error()));
        out.push_back({static_cast<std::int32_t>(*year), static_cast<std::uint8_t>(*month),
                       static_cast<std::uint32_t>(*photos), static_cast<std::uint32_t>(*videos)});
    }
    return out;
}

}  // namespace kestil::query
