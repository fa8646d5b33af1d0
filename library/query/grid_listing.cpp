// The grid and folder listing query and the visibility rule.
#include "library/query/grid_listing.h"

#include "library/query/filter_sql.h"

namespace kestil::query {

// Assembles the grid statement by appending text in a fixed order: the columns, the sort key, the
// shown-item rule, then the conditions from build_filter_sql. Values are collected alongside the
// text, so both must grow in step.
const char* const kShownItemRule =
    "(m.duplicate_of IS NULL OR m.star != 0 OR m.rotate != 0 OR m.edit IS NOT NULL OR "
    "EXISTS (SELECT 1 FROM auto_tag a JOIN auto_tag_scan s ON s.media_id=a.media_id AND s.state='complete' AND "
    "s.size=m.size AND s.mtime_ns=COALESCE(m.mtime_ns,m.mtime*1000000000) WHERE a.media_id=m.id AND "
    "a.status='accepted') OR EXISTS (SELECT 1 FROM tag t WHERE t.media_id = m.id) OR "
    "EXISTS (SELECT 1 FROM edit_history h WHERE h.media_id = m.id) OR (?1 > 0 AND m.id = ?1))";
const std::string kVisibilityRule = std::string("f.managed = 1 AND ") + kShownItemRule;

namespace {

// The sort value, read after the grid columns.
const char* sort_key_column(MediaSort sort) {
    switch (sort) {
        case MediaSort::TakenAt: return "m.taken_at";
        case MediaSort::Added: return "m.id";
        case MediaSort::Filename: return "m.filename";
        case MediaSort::Size: return "m.size";
        // A rating of 0 counts as unrated and falls back to the star: rating 0 with star 1 sorts
        // as 1, rating 4 stays 4.
        case MediaSort::Rating: return "COALESCE(NULLIF(m.rating, 0), m.star)";
    }
    return "m.id";
}

}  // namespace

QueryResult<GridQuery> grid_query(const ListingFilter& filter, const ConceptIndex& concepts) {
    GridQuery q;
    // Must be added first, because the rule refers to it as ?1. Without an id, -1 fails the test
    // ?1 > 0, so no duplicate is let through by id.
    q.params.add(filter.include_media_id.value_or(-1));
    q.sql =
        "SELECT m.id, m.folder_id, m.width, m.height, IFNULL(m.color, 0x808080), m.kind, m.star, m.rating, "
        "m.rotate, m.edit, ";
    q.sql += sort_key_column(filter.media_sort);
    q.sql += " FROM media m WHERE ";
    q.sql += kShownItemRule;
    if (auto s = build_filter_sql(q.sql, q.params, filter, true, concepts); !s) return err(std::move(s).error());
    return q;
}

}  // namespace kestil::query
