// The grid listing in compact form: the listed rows as small fixed records with
// their display order and folder groups, read on one connection or, for a large
// library, on several at once within one state of the database.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "library/query/concept_index.h"
#include "library/query/grid_listing.h"
#include "library/query/listing_filter.h"
#include "library/query/query_error.h"
#include "library/query/uninit_allocator.h"
#include "library/read_pool.h"

namespace kestil::query {

struct ListedItem {
    std::int64_t id;
    std::int64_t folder_id;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t color;
    std::uint32_t edit;  // 0: none; else 1 + its index in ItemListing::edits
    std::uint16_t rotate;
    std::uint8_t kind;
    std::uint8_t rating;  // clamped to 0..5
    bool star;            // the star column
};

using ItemVector = UninitVector<ListedItem>;

struct ItemListing {
    ItemVector items;                     // in display order
    std::vector<std::uint32_t> group_of;  // per item: the index of its folder's group
    std::vector<std::string> edits;
    std::vector<FolderGroupRow> groups;  // in order of first appearance

    const std::string* edit_of(const ListedItem& item) const { return item.edit ? &edits[item.edit - 1] : nullptr; }
};

// Where a listing reads. `conn` alone reads everything; `lend`, when set, gives
// further connections to the same file so that a listing that scans the whole
// media table splits it by id range over several threads (which then also share
// the copying and ordering of the rows).
struct ListingSource {
    db::Connection* conn = nullptr;
    db::ConnectionMemo* memo = nullptr;  // remembers the folder table between calls
    std::function<db::DbResult<db::ReadLease>()> lend;
    std::size_t max_threads = 1;
    // Fewest media ids per range worth a thread of its own.
    std::int64_t min_range = 1 << 16;
    // Called once the ranges are read, before the state is checked (tests commit
    // here to see the check at work).
    std::function<void()> after_ranges;
};

QueryResult<ItemListing> list_grid_items(const ListingSource& source, const ListingFilter& filter,
                                         const ConceptIndex& concepts);

// The source of a listing on kept connections of the shared pool.
struct PooledSource {
    db::ReadLease lease;
    ListingSource source;
};
db::DbResult<PooledSource> pooled_listing_source(const std::string& library_db);

}  // namespace kestil::query
