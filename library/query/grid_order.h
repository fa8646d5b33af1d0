// Puts listed rows in the order of a sort without SQLite's sorter: stable radix
// passes over compact keys. The rows come in id order, so every tie that the SQL
// order breaks by the id ascending is already broken by stability.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "library/query/listing_filter.h"

namespace kestil::query {

// The sort columns of the listed rows, one entry per row, rows in id order.
struct SortColumns {
    // The sort value (taken_at, size or rating) as an order-keeping unsigned number
    // (sortable_key), and whether it is NULL (SQLite puts NULL first ascending).
    std::vector<std::uint64_t> key;
    std::vector<std::uint8_t> null;
    // The folder's rank in the folder order (taken_at only).
    std::vector<std::uint32_t> rank;
    // The file name with ASCII letters folded (filename only): row i's bytes are
    // names[name_at[i], name_at[i + 1]).
    std::string names;
    std::vector<std::size_t> name_at{0};
};

// Signed order as unsigned order.
inline std::uint64_t sortable_key(std::int64_t v) { return static_cast<std::uint64_t>(v) ^ (1ULL << 63); }

// Row indices in the order of grid_order_clause(sort, reverse).
std::vector<std::uint32_t> display_order(const SortColumns& columns, std::size_t rows, MediaSort sort, bool reverse);

}  // namespace kestil::query
