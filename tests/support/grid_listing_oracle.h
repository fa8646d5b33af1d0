// The grid listing in the shape the tests compare: one row per listed item with its edit
// text, and the ORDER BY clause that gives SQLite's own order of each sort. The program
// lists through list_grid_items and orders in memory; these are what the tests hold it to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/query/grid_items.h"
#include "library/query/grid_listing.h"

namespace kestil::query {

struct GridRow {
    std::int64_t id = 0;
    std::int64_t folder_id = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t color = 0x808080;
    std::uint8_t kind = 0;
    bool star = false;  // the star column
    std::uint8_t rating = 0;  // clamped to 0..5
    std::uint16_t rotate = 0;
    std::optional<std::string> edit;
};

struct GridListing {
    std::vector<GridRow> rows;
    std::vector<FolderGroupRow> groups;
};

// The ORDER BY clause of a sort, on `media m JOIN folder f` (the order list_grid produces).
std::string grid_order_clause(MediaSort sort, bool reverse);

// list_grid_items on one connection, as rows.
QueryResult<GridListing> list_grid(db::Connection& conn, const ListingFilter& filter,
                                   const ConceptIndex& concepts);

}  // namespace kestil::query
