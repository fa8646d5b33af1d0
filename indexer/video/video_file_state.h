// The identity of a video file when it was queued: length, last write time and file id. A changed
// value means the file was replaced or rewritten.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/result.h"
#include "indexer/files/file_identity.h"

namespace kestil {

// (st_dev, st_ino), as the scanner's file identity has it.
using FileId = indexer::FileIdentity::FileId;

struct VideoFileState {
    std::optional<std::uint64_t> modified_ns;  // nanoseconds since 1970; absent before 1970
    std::optional<FileId> file_id;
    std::uint64_t length = 0;
    // All three fields equal, presence included.
    bool operator==(const VideoFileState&) const = default;
};

// The state of the regular file at `path` now, or the error text: the system's, or "not a regular
// file: a FIFO" and the like for a link, a FIFO or a device, which is refused, never waited on.
Result<VideoFileState> video_file_state(std::string_view path);

}  // namespace kestil
