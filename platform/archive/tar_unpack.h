// Unpacking a gzip-compressed tar archive held in memory into a fresh folder, with our
// own checks on every entry: only files, folders and symbolic links; no absolute
// names, no "..", no hard links, no devices, no link whose target leaves the tree and
// no entry written through a link; limits on the number of entries and their bytes.
// Nothing is unpacked through libarchive's disk writer, and no external program runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kestil::archive {

struct ArchiveLimits {
    std::uint64_t max_total_bytes = std::uint64_t{4} << 30;
    std::uint64_t max_entries = 200000;
    std::size_t max_name_bytes = 4096;
};

struct ArchiveSummary {
    std::uint64_t total_bytes = 0;  // sum of the regular files' sizes
    std::uint64_t entries = 0;
};

// Reads every entry's header and checks it; writes nothing.
Result<ArchiveSummary> inspect_archive(std::string_view bytes, const ArchiveLimits& limits = {});

// Unpacks into `dest`, an existing empty folder. Files get mode 0644, or 0755 when the
// archive marks them executable; folders 0755. A failure leaves what was written so
// far for the caller to remove.
Status unpack_archive(std::string_view bytes, const std::string& dest, const ArchiveLimits& limits = {});

}  // namespace kestil::archive
