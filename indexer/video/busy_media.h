// Remembers, for the life of the process, which videos failed to get their preview
// and in what state their file was then, so an unchanged file is not handed to
// ffmpeg again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"

namespace kestil::video {

struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
};

// A video file's state when its preview work ran.
struct VideoFileState {
    std::uint64_t length = 0;
    std::optional<std::int64_t> mtime_ns;  // absent before 1970
    std::optional<FileId> file_id;
    bool operator==(const VideoFileState&) const = default;
};

// Size, modification time and identity of the file at `path` (links followed).
Result<VideoFileState> video_file_state(const std::string& path);

void busy_media_registry_update(std::int64_t media_id, const std::string& path, const VideoFileState& state);
void release_busy_media(std::int64_t media_id);
// True when the entry of `media_id` has this path and state; a differing entry is
// dropped as stale.
bool busy_media_path_matches(std::int64_t media_id, const std::string& path, const VideoFileState& state);

}  // namespace kestil::video
