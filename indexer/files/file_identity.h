// The identity of a file on disk: a file counts as unchanged while its identity is equal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"

namespace kestil::indexer {

// A file counts as unchanged while its mtime, id and size are equal.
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
    // Status-change time in ns (st_ctim): no program can set it, so a file rewritten with its
    // size and mtime put back, or a new file on a reused inode, differs here; it keys cached
    // content facts. Left out of ==: a rename or a link changes it, and a file moved to the
    // Trash is still the same file.
    std::optional<__int128> change_ns = std::nullopt;

    bool operator==(const FileIdentity& o) const {
        return mtime_ns == o.mtime_ns && file_id == o.file_id && size == o.size;
    }
};

// The identity of an open file; the error is the fstat failure as text.
Result<FileIdentity> file_identity(int fd);

// The identity of a regular file at `path`, a link not followed; nothing for anything else or
// when it cannot be examined.
std::optional<FileIdentity> regular_file_identity(const std::string& path);

}  // namespace kestil::indexer
