// Splitting a kernel's work over the data-parallel pool (oneTBB). The range is cut into
// chunks by halving until each holds at most `grain` units, the same cut whatever the
// number of threads; and every kernel writes only its own units from inputs it does not
// change, so the bytes never depend on how many threads ran.
#pragma once

#include <cstddef>
#include <functional>

namespace kestil::media {

// Calls body(begin, end) for chunks covering [0, count); blocks until all are done.
// A range no larger than one grain runs on the calling thread.
void parallel_chunks(std::size_t count, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& body);

// A grain of whole rows holding about `bytes_per_chunk` bytes (at least one row).
std::size_t rows_per_chunk(std::size_t row_bytes, std::size_t bytes_per_chunk = 48 * 1024);

}  // namespace kestil::media
