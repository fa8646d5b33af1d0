// Where the on-disk reader gets its bytes: a block device or an image file read with pread, or
// bytes in memory (tests). Reads are exact: a read that cannot deliver every byte asked for fails.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace kestil::fast_index {

class BlockSource {
public:
    virtual ~BlockSource() = default;
    virtual std::uint64_t size() const = 0;
    // Fails with "io error: " and a reason when the range is not inside the source, and with the
    // system's text in the process locale when the read fails.
    virtual Status read_at(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
};

// Opens a device or image for reading. Errors: "volume path contains an embedded NUL character",
// or the system's text in the process locale (local_os_error_text), whose number goes to
// `os_error` when one is given.
Result<std::unique_ptr<BlockSource>> open_block_source(const std::string& path, int* os_error = nullptr);

// Bytes in memory, shared by every source made from them.
std::unique_ptr<BlockSource> memory_block_source(std::shared_ptr<const std::vector<std::uint8_t>> bytes);

// Opens the volume afresh each time it is called: readers that open a volume more than once (the
// journal verification) take one of these.
using SourceOpener = std::function<Result<std::unique_ptr<BlockSource>>()>;
SourceOpener opener_for_path(std::string path);

}  // namespace kestil::fast_index
