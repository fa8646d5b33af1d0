// One photo to analyse, and the rule by which its file still is the one the library
// indexed: same size, and the same modification time in nanoseconds (truncated to whole
// seconds when the index only knew seconds). No result is ever attached to another file.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"

namespace kestil::tags {

struct TagTarget {
    std::string path;  // the folder's path joined with the file name
    std::int64_t media_id = 0;
    std::int64_t size = 0;      // as indexed
    std::int64_t mtime_ns = 0;  // as indexed; seconds × 10^9 when only seconds were known
    bool mtime_precise = false;
};

struct FileIdentity {
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;  // since 1970-01-01 UTC

    bool operator==(const FileIdentity&) const = default;
};

// The file's size and modification time (links followed). Errors: "photo_file_missing",
// "photo_file_open_failed: " + the system's text, "photo_mtime_read_failed" (before 1970),
// "photo_file_size_overflow", "photo_mtime_out_of_range".
Result<FileIdentity> photo_file_identity(const std::string& path);

// Whether `seen` is still the indexed file (also for a search hit, which carries the same
// three values).
bool identity_matches(const FileIdentity& seen, std::int64_t size, std::int64_t mtime_ns, bool mtime_precise);
inline bool identity_matches(const FileIdentity& seen, const TagTarget& target) {
    return identity_matches(seen, target.size, target.mtime_ns, target.mtime_precise);
}

}  // namespace kestil::tags
