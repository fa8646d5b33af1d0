// The NTFS boot sector: the geometry every other structure is found by. Each field that sizes or
// places something is checked before use, so a hostile sector fails here and not later.
#pragma once

#include <cstdint>

#include "common/result.h"
#include "indexer/fast_index/le_bytes.h"

namespace kestil::fast_index {

inline constexpr std::size_t kBootSectorSize = 512;
// The stride of the update-sequence fixups, whatever the device's sector size.
inline constexpr std::uint32_t kFixupStride = 512;

struct BootSector {
    std::uint32_t bytes_per_sector = 0;
    std::uint32_t cluster_size = 0;    // bytes, a power of two up to 2 MiB
    std::uint64_t total_clusters = 0;  // clusters the volume holds
    std::uint64_t mft_cluster = 0;     // first cluster of the master file table
    std::uint32_t record_size = 0;     // bytes per MFT record, a power of two from 512 to 64 KiB
    std::uint64_t serial = 0;
};

// Errors: "invalid boot sector field: " followed by the field.
Result<BootSector> parse_boot_sector(Bytes sector);

}  // namespace kestil::fast_index
