// A video's file identity as the thumbnail service records it, and the one place where the service
// tells the busy-media registry about videos whose preview failed or succeeded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "indexer/video_file_state.h"

namespace kestil::thumbs {

// Length, last write time and (device, inode) of the open file; empty when it cannot be opened or
// examined.
std::optional<VideoFileState> read_video_file_state(const std::string& path);

// The registry entry of a video whose preview did not complete.
void remember_busy_video(std::int64_t media_id, std::string_view path, const VideoFileState& state);
void release_busy_video(std::int64_t media_id);

}  // namespace kestil::thumbs
