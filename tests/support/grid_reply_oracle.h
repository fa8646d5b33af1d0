// The grid reply of listing rows (tests/support/grid_listing_oracle.h), for tests that build
// the items by hand: the record fields of one row, and the whole reply of rows in order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/browse/grid_reply.h"
#include "tests/support/grid_listing_oracle.h"

namespace kestil::browse {

float grid_aspect(const query::GridRow& row);
std::uint32_t grid_flags(const query::GridRow& row);

// Encodes the rows (in order) with their groups through encode_listing_response.
Result<std::string> encode_grid_response(const std::vector<query::GridRow>& items,
                                         const std::vector<query::FolderGroupRow>& listing_groups);

}  // namespace kestil::browse
