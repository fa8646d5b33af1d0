// The identity of a file on disk: a file counts as unchanged while its identity is equal.
#pragma once

#include <cstdint>
#include <optional>

#include "common/result.h"

namespace kestil::indexer {

// A file counts as unchanged while all three parts are equal.
struct FileIdentity {
    // (st_dev, st_ino). The device number is kept whole: it is 64 bits wide on Linux.
    struct FileId {
        std::uint64_t volume = 0;
        std::uint64_t index = 0;
        bool operator==(const FileId&) const = default;
    };
    // Last-write time in ns since 1970-01-01 UTC; absent for a time before 1970.
    std::optional<__int128> mtime_ns;
    std::optional<FileId> file_id;
    std::uint64_t size = 0;

    bool operator==(const FileIdentity&) const = default;
};

// The identity of an open file; the error is the fstat failure as text.
Result<FileIdentity> file_identity(int fd);

}  // namespace kestil::indexer
