// The tests' grid reply of listing rows.
#include "tests/support/grid_reply_oracle.h"

#include <cstdint>
#include <unordered_map>

namespace kestil::browse {

namespace {
// Turns hand-built rows back into an ItemListing and sends it through encode_listing_response, so
// that tests need no database to get a reply. grid_aspect and grid_flags compute single record
// fields from one row with the display functions. The constant marks a row whose folder is not
// among the groups.
constexpr std::uint32_t kNoGroup = UINT32_MAX;
}  // namespace

float grid_aspect(const query::GridRow& row) {
    return display_aspect(row.width, row.height, row.rotate, row.edit ? &*row.edit : nullptr);
}

std::uint32_t grid_flags(const query::GridRow& row) {
    return display_flags(row.color, row.kind, row.rating, row.rotate, row.edit.has_value());
}

Result<std::string> encode_grid_response(const std::vector<query::GridRow>& items,
                                         const std::vector<query::FolderGroupRow>& listing_groups) {
    query::ItemListing listing;
    listing.groups = listing_groups;
    std::unordered_map<std::int64_t, std::uint32_t> group_of;
    // Maps a folder id to its position in the groups; on a duplicate id the first position stays.
    for (std::size_t g = 0; g < listing_groups.size(); ++g)
        group_of.emplace(listing_groups[g].id, static_cast<std::uint32_t>(g));
    for (const auto& row : items) {
        query::ListedItem item{row.id,   row.folder_id, row.width, row.height, row.color, 0,
                               row.rotate, row.kind,    row.rating, row.star};
        if (row.edit) {
            listing.edits.push_back(*row.edit);
            // Taken after the push, so the number is one-based: the first edit text gets 1.
            item.edit = static_cast<std::uint32_t>(listing.edits.size());
        }
        listing.items.push_back(item);
        auto it = group_of.find(row.folder_id);
        // Runs parallel to listing.items, with one entry per item in the same order.
        listing.group_of.push_back(it == group_of.end() ? kNoGroup : it->second);
    }
    return encode_listing_response(listing, nullptr, 1);
}

}  // namespace kestil::browse
