// The timeline query.
#include "library/query/timeline.h"

#include <optional>

#include "library/column_read.h"
#include "library/query/filter_sql.h"
#include "library/query/grid_listing.h"

namespace kestil::query {

// One statement yields photo counts and one row per video, merged here into month entries. The SQL
// takes taken_at as milliseconds and applies no zone shift, so 0 falls in January 1970.
QueryResult<std::vector<TimelineMonth>> timeline_counts(db::Connection& conn, const ListingFilter& filter,
                                                        const ConceptIndex& concepts, const ListedVideos& listed) {
    SqlParams params;
    // Has to stay the first add: the returned placeholder is dropped, so SQL that needs this value
    // must name it as ?1. Without an included id, -1 is bound.
    params.add(filter.include_media_id.value_or(-1));
    // Photos are counted per month; each video is a group of its own, so that the videos the
    // grid does not list can be left out.
    std::string sql =
        "SELECT CAST(strftime('%Y', m.taken_at / 1000.0, 'unixepoch') AS INTEGER), "
        "CAST(strftime('%m', m.taken_at / 1000.0, 'unixepoch') AS INTEGER), "
        "m.kind, CASE WHEN m.kind = 1 THEN m.id END, COUNT(*) "
        "FROM media m JOIN folder f ON f.id = m.folder_id WHERE m.taken_at IS NOT NULL AND ";
    sql += kVisibilityRule;
    if (auto s = build_filter_sql(sql, params, filter, false, concepts); !s) return err(std::move(s).error());
    // The order puts the rows of one month next to each other, which the merge below relies on.
    sql += " GROUP BY 1, 2, 3, 4 ORDER BY 1 DESC, 2 DESC";

    auto st = conn.prepare(sql);
    if (!st) return err(QueryError::of(st.error()));
    // Binds by position, so it must follow the last clause that adds a parameter.
    params.bind_all(*st);
    std::vector<TimelineMonth> out;
    std::vector<std::pair<std::size_t, std::int64_t>> videos;  // (month index, media id)
    for (;;) {
        auto s = st->step();
        if (!s) return err(QueryError::of(s.error()));
        if (*s == db::Step::Done) break;
        // The group of capture times that have no calendar date.
        if (st->is_null(0) || st->is_null(1)) continue;
        // The limits passed to read_int match the narrowing casts below.
        auto year = db::read_int(*st, 0, INT32_MIN, INT32_MAX);
        if (!year) return err(QueryError::of(year.error()));
        auto month = db::read_int(*st, 1, 0, 255);
        if (!month) return err(QueryError::of(month.error()));
        auto kind = db::read_int(*st, 2, INT64_MIN, INT64_MAX);
        if (!kind) return err(QueryError::of(kind.error()));
        auto count = db::read_int(*st, 4, 0, 4294967295LL);
        if (!count) return err(QueryError::of(count.error()));
        // Rows (2024, 5, photo), (2024, 5, video) and (2024, 4, photo) give two entries, as the
        // second row finds May already last.
        if (out.empty() || out.back().year != *year || out.back().month != *month)
            out.push_back({static_cast<std::int32_t>(*year), static_cast<std::uint8_t>(*month), 0, 0});
        TimelineMonth& m = out.back();
        if (*kind == 0) {
            m.photos += static_cast<std::uint32_t>(*count);
        } else if (*kind == 1) {
            auto id = db::read_int(*st, 3, INT64_MIN, INT64_MAX);
            if (!id) return err(QueryError::of(id.error()));
            // Keeps an index, since a later push_back may move the entries.
            videos.emplace_back(out.size() - 1, *id);
        }
    }
    if (videos.empty()) return out;

    // Unset means every video counts; an empty set means none does.
    std::optional<std::unordered_set<std::int64_t>> shown;
    if (listed) {
        std::vector<std::int64_t> ids;
        ids.reserve(videos.size());
        for (const auto& v : videos) ids.push_back(v.second);
        auto r = listed(ids);
        if (!r) return err(std::move(r).error());
        shown = std::move(r).value();
    }
    for (const auto& [month, id] : videos)
        if (!shown || shown->count(id)) ++out[month].videos;
    // Runs after the counting, because erasing shifts the month indices held in videos.
    std::erase_if(out, [](const TimelineMonth& m) { return m.photos == 0 && m.videos == 0; });
    return out;
}

}  // namespace kestil::query
