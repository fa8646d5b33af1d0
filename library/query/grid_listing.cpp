// The grid and folder listing query and the visibility rule.
#include "library/query/grid_listing.h"

#include "library/query/filter_sql.h"
#include "library/query/grid_items.h"

namespace kestil::query {

const char* const kShownItemRule =
    "(m.duplicate_of IS NULL OR m.star != 0 OR m.rotate != 0 OR m.edit IS NOT NULL OR "
    "EXISTS (SELECT 1 FROM auto_tag a JOIN auto_tag_scan s ON s.media_id=a.media_id AND s.state='complete' AND "
    "s.size=m.size AND s.mtime_ns=COALESCE(m.mtime_ns,m.mtime*1000000000) WHERE a.media_id=m.id AND "
    "a.status='accepted') OR EXISTS (SELECT 1 FROM tag t WHERE t.media_id = m.id) OR "
    "EXISTS (SELECT 1 FROM edit_history h WHERE h.media_id = m.id) OR (?1 > 0 AND m.id = ?1))";
const std::string kVisibilityRule = std::string("f.managed = 1 AND ") + kShownItemRule;

std::string grid_order_clause(MediaSort sort, bool reverse) {
    const char* asc = reverse ? "DESC" : "ASC";
    const char* desc = reverse ? "ASC" : "DESC";
    switch (sort) {
        case MediaSort::TakenAt: return std::string("ORDER BY f.sort_key, f.id, m.taken_at ") + asc + ", m.id ASC";
        case MediaSort::Added: return std::string("ORDER BY m.id ") + desc;
        case MediaSort::Filename: return std::string("ORDER BY m.filename COLLATE NOCASE ") + asc + ", m.id ASC";
        case MediaSort::Size: return std::string("ORDER BY m.size ") + asc + ", m.id ASC";
        case MediaSort::Rating:
            return std::string("ORDER BY COALESCE(NULLIF(m.rating, 0), m.star) ") + desc + ", m.id ASC";
    }
    return {};
}

namespace {

// The sort value, read after the grid columns.
const char* sort_key_column(MediaSort sort) {
    switch (sort) {
        case MediaSort::TakenAt: return "m.taken_at";
        case MediaSort::Added: return "m.id";
        case MediaSort::Filename: return "m.filename";
        case MediaSort::Size: return "m.size";
        case MediaSort::Rating: return "COALESCE(NULLIF(m.rating, 0), m.star)";
    }
    return "m.id";
}

}  // namespace

QueryResult<GridQuery> grid_query(const ListingFilter& filter, const ConceptCatalogue& concepts) {
    GridQuery q;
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

QueryResult<GridListing> list_grid(db::Connection& conn, const ListingFilter& filter,
                                   const ConceptCatalogue& concepts) {
    ListingSource source;
    source.conn = &conn;
    auto listing = list_grid_items(source, filter, concepts);
    if (!listing) return err(std::move(listing).error());
    GridListing out;
    out.rows.reserve(listing->items.size());
    for (const ListedItem& item : listing->items) {
        GridRow r;
        r.id = item.id;
        r.folder_id = item.folder_id;
        r.width = item.width;
        r.height = item.height;
        r.color = item.color;
        r.kind = item.kind;
        r.star = item.star;
        r.rating = item.rating;
        r.rotate = item.rotate;
        if (const std::string* edit = listing->edit_of(item)) r.edit = *edit;
        out.rows.push_back(std::move(r));
    }
    out.groups = std::move(listing->groups);
    return out;
}

}  // namespace kestil::query
