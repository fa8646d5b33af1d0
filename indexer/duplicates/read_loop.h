// Positioned reads that fill their buffer: only the end of the file makes them stop short.
#pragma once

#include <cstddef>
#include <cstdint>

#include "indexer/duplicates/file_reads.h"

namespace kestil::duplicates {

// Reads up to `length` bytes at `offset`, retrying short and interrupted reads; returns the
// count read, below `length` only at the end of the file.
ReadResult<std::uint64_t> read_fully(int fd, char* buffer, std::uint64_t length, std::uint64_t offset);

}  // namespace kestil::duplicates
