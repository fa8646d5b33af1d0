// The tests' grid listing oracles.
#include "tests/support/grid_listing_oracle.h"

namespace kestil::query {

// Supplies the two sides of a listing comparison: an ORDER BY clause for SQLite, and the items of
// list_grid_items copied into plain rows. Added and Rating run downwards unless reversed, the
// other sorts upwards. reverse flips just the sort's own column: folders and the m.id tie-break
// stay ascending.
std::string grid_order_clause(MediaSort sort, bool reverse) {
    const char* asc = reverse ? "DESC" : "ASC";
    const char* desc = reverse ? "ASC" : "DESC";
    switch (sort) {
        case MediaSort::TakenAt: return std::string("ORDER BY f.sort_key, f.id, m.taken_at ") + asc + ", m.id ASC";
        case MediaSort::Added: return std::string("ORDER BY m.id ") + desc;
        case MediaSort::Filename: return std::string("ORDER BY m.filename COLLATE NOCASE ") + asc + ", m.id ASC";
        case MediaSort::Size: return std::string("ORDER BY m.size ") + asc + ", m.id ASC";
        case MediaSort::Rating:
            // A rating of 0 turns into NULL, so the star takes its place: rating 0 with star 1
            // sorts as 1, rating 4 with star 1 as 4.
            return std::string("ORDER BY COALESCE(NULLIF(m.rating, 0), m.star) ") + desc + ", m.id ASC";
    }
    return {};
}

QueryResult<GridListing> list_grid(db::Connection& conn, const ListingFilter& filter,
                                   const ConceptIndex& concepts) {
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
        // edit_of gives null for an item without an edit; r.edit then stays empty.
        if (const std::string* edit = listing->edit_of(item)) r.edit = *edit;
        out.rows.push_back(std::move(r));
    }
    out.groups = std::move(listing->groups);
    return out;
}

}  // namespace kestil::query
