// The binary grid reply: a JSON list of folder groups, then one 12-byte record per
// item (id, aspect, display flags), little-endian and 4-byte aligned.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "library/db.h"
#include "library/query/concept_index.h"
#include "library/query/grid_items.h"
#include "library/query/grid_listing.h"

namespace kestil::browse {

struct FolderGroup {
    std::int64_t id = 0;
    std::string name;
    std::uint32_t count = 0;
    std::optional<std::int64_t> taken_at;
    std::optional<std::uint32_t> first_index;  // written only when present
};

// "[{"id":..,"name":..,"count":..,"taken_at":..,"first_index":..},...]"
std::string write_group_list(const std::vector<FolderGroup>& groups);
// The same text, appended to `out`.
void append_group_list(std::string& out, const std::vector<FolderGroup>& groups);

// Width over height as displayed: the edit's crop (`edit` is the stored edit text, or null)
// and the rotation applied; 4/3 for an unknown size.
float display_aspect(std::uint32_t width, std::uint32_t height, std::uint16_t rotate, const std::string* edit);
// Colour, video, star (rating above 0), quarter turns, edited photo, rating.
std::uint32_t display_flags(std::uint32_t color, std::uint8_t kind, std::uint8_t rating, std::uint16_t rotate,
                            bool has_edit);

// Encodes a compact listing with its groups, counted and indexed from the items: the items
// listing.items[i] for each i of `shown` (ascending), or all items when `shown` is null;
// `threads` share the records. Fails when an id does not fit the 32-bit record.
Result<std::string> encode_listing_response(const query::ItemListing& listing, const std::vector<std::uint32_t>* shown,
                                            std::size_t threads);

// The whole grid road on kept read-only connections (db::ReadPool): listing,
// the drop of videos without a current thumbnail (thumbs.db is opened only when
// videos are listed), encoding.
Result<std::string> build_grid_response(const DataPaths& paths, const query::ListingFilter& filter,
                                        const query::ConceptIndex& concepts);

}  // namespace kestil::browse
