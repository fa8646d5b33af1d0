// Data runs: the mapping pairs of a non-resident attribute, which place its virtual clusters on
// the volume, and reading a stream's bytes through them. Runs without a cluster are sparse and
// read as zeros; so do bytes past the stream's initialised size.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/result.h"
#include "indexer/fast_index/block_source.h"
#include "indexer/fast_index/le_bytes.h"

namespace kestil::fast_index {

struct DataRun {
    std::uint64_t vcn = 0;     // first virtual cluster of the run
    std::uint64_t length = 0;  // clusters, never 0
    std::optional<std::uint64_t> lcn;  // first cluster on the volume; none for a sparse run
    bool operator==(const DataRun&) const = default;
};

// Decodes the mapping pairs of one extent that covers the virtual clusters [lowest_vcn,
// highest_vcn]. Every run must lie inside the volume's `total_clusters` and the runs must cover
// the extent exactly. Errors: "invalid NTFS data run: " followed by the fault.
Result<std::vector<DataRun>> decode_data_runs(Bytes pairs, std::uint64_t lowest_vcn, std::uint64_t highest_vcn,
                                              std::uint64_t total_clusters);

// Whether two runs of the list map the same volume clusters (the list would read some data twice).
bool runs_overlap(const std::vector<DataRun>& runs);

// A non-resident stream: its runs in virtual-cluster order, covering at least `data_size` bytes.
struct Stream {
    std::vector<DataRun> runs;
    std::uint64_t data_size = 0;
    std::uint64_t initialized_size = 0;
    std::uint32_t cluster_size = 0;

    // Reads [offset, offset + out.size()), which must lie inside `data_size`.
    Status read(BlockSource& source, std::uint64_t offset, std::span<std::uint8_t> out) const;
};

// Appends the runs of a further extent, which must begin where the list ends.
Status append_extent(std::vector<DataRun>& runs, std::vector<DataRun> extent);

// The number of virtual clusters the runs cover (0 for none).
std::uint64_t covered_clusters(const std::vector<DataRun>& runs);

}  // namespace kestil::fast_index
