// Fixed-grain chunking on oneTBB's pool.
#include "media/kernels/parallel_rows.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>

namespace kestil::media {

// Runs a body over an index range, inline when one grain covers it and on the pool otherwise, and
// works out how many rows make up a chunk.
void parallel_chunks(std::size_t count, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& body) {
    if (count == 0) return;
    // blocked_range requires a grain above zero.
    if (grain == 0) grain = 1;
    if (count <= grain) {
        body(0, count);
        return;
    }
    oneapi::tbb::parallel_for(
        oneapi::tbb::blocked_range<std::size_t>(0, count, grain),
        [&](const oneapi::tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); },
        oneapi::tbb::simple_partitioner());
}

std::size_t rows_per_chunk(std::size_t row_bytes, std::size_t bytes_per_chunk) {
    // Also keeps the division below from dividing by zero. With the default size, rows of 3000
    // bytes give 49152 / 3000 = 16 rows.
    if (row_bytes == 0 || row_bytes >= bytes_per_chunk) return 1;
    return bytes_per_chunk / row_bytes;
}

}  // namespace kestil::media
