// File identity from an open descriptor.
#include "indexer/files/file_identity.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/os_error.h"

namespace kestil::indexer {

namespace {

// Converts the result of fstat or lstat into an identity. Both public functions go through this
// one conversion, so an open file and a path yield comparable values.
FileIdentity identity_of(const struct stat& st) {
    FileIdentity id;
    if (st.st_mtim.tv_sec >= 0) {
        // The product is taken in 128 bits because 64-bit nanoseconds run out in the year 2262. 2
        // s and 5 ns give 2,000,000,005.
        id.mtime_ns = static_cast<__int128>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    }
    id.file_id = FileIdentity::FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    id.size = static_cast<std::uint64_t>(st.st_size);
    id.change_ns = static_cast<__int128>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    return id;
}

}  // namespace

Result<FileIdentity> file_identity(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return err(platform::os_error_text(errno));
    return identity_of(st);
}

std::optional<FileIdentity> regular_file_identity(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return identity_of(st);
}

}  // namespace kestil::indexer
