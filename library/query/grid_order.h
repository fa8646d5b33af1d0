// Puts listed rows in the order of a sort without SQLite's sorter: a parallel
// sample sort over compact keys. The rows come in id order, so the row index ends
// every comparison and stands for the id ascending that breaks SQL's ties.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "library/query/listing_filter.h"

namespace kestil::query {

// The sort columns of listed rows, one entry per row, rows in id order.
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

// Rows are read in up to 16 chunks (id ranges, in id order); a row handle is the
// chunk's number shifted by kChunkShift plus the row's index in its chunk.
inline constexpr int kChunkShift = 28;
inline constexpr std::uint32_t kRowMask = (1u << kChunkShift) - 1;
inline constexpr std::size_t kMaxChunks = 16;

// Row handles in the order of the sort's SQL ORDER BY (tests/support/grid_listing_oracle.h), sorted on up to
// `threads` threads. chunks[c] holds the sort columns of chunk c's `rows[c]` rows.
std::vector<std::uint32_t> display_order(const std::vector<const SortColumns*>& chunks,
                                         const std::vector<std::size_t>& rows, MediaSort sort, bool reverse,
                                         std::size_t threads = 1);

}  // namespace kestil::query
