// Looking one name up in a folder's file-name index ($I30): its root in the record and, for a
// large folder, its index blocks. Used for the few fixed system names the journal needs; it
// scans every entry rather than trusting the tree's order, so a damaged order cannot hide one.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/result.h"
#include "indexer/fast_index/ntfs_volume.h"

namespace kestil::fast_index {

// The file reference of the entry named `name` (ASCII, compared exactly) in folder `record`.
Result<std::optional<std::uint64_t>> find_in_directory(NtfsVolume& volume, std::uint64_t record,
                                                       std::string_view name);

}  // namespace kestil::fast_index
