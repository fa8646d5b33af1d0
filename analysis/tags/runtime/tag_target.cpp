// File identity of a photo.
#include "analysis/tags/runtime/tag_target.h"

#include <sys/stat.h>

#include <cerrno>
#include <limits>

#include "platform/os_error.h"

namespace kestil::tags {

namespace {

// Reads a photo's size and modification time with one `stat` call and compares them with the
// indexed values, so that a changed file is noticed without reading its content.
constexpr std::int64_t kNsPerSecond = 1'000'000'000;

}  // namespace

Result<FileIdentity> photo_file_identity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // Kept apart from other errors because the scan books a missing file as skipped, not
        // failed.
        if (errno == ENOENT) return err("photo_file_missing");
        return err("photo_file_open_failed: " + platform::os_error_text(errno));
    }
    if (st.st_mtim.tv_sec < 0) return err("photo_mtime_read_failed");
    if (st.st_size < 0) return err("photo_file_size_overflow");
    // Computed in 128 bits because seconds beyond about 9.22 × 10^9 would overflow 64 bits before
    // the range check.
    const __int128 ns = static_cast<__int128>(st.st_mtim.tv_sec) * kNsPerSecond + st.st_mtim.tv_nsec;
    if (ns > std::numeric_limits<std::int64_t>::max()) return err("photo_mtime_out_of_range");
    return FileIdentity{static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(ns)};
}

bool identity_matches(const FileIdentity& seen, std::int64_t size, std::int64_t mtime_ns, bool mtime_precise) {
    // An indexed 5,000,000,000 matches a file time of 5,250,000,000 when the index knew only
    // seconds.
    const std::int64_t time = mtime_precise ? seen.mtime_ns : seen.mtime_ns - seen.mtime_ns % kNsPerSecond;
    return seen.size == size && time == mtime_ns;
}

}  // namespace kestil::tags
