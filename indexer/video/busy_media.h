// The process-wide record of videos whose preview failed, with the file state they had then, so an
// unchanged video is not handed to ffmpeg again. Its mutex is always the innermost lock.
#pragma once

#include <cstdint>
#include <string_view>

#include "indexer/video/video_file_state.h"

namespace kestil {

// Inserts or replaces the entry of the media id.
void busy_media_registry_update(std::int64_t media_id, std::string_view path, const VideoFileState& state);

// Removes the entry of the media id, if any.
void release_busy_media(std::int64_t media_id);

// True when the entry of the media id has this path (compared by components) and this state. An entry
// that differs in either is stale: it is removed and the answer is false.
bool busy_media_path_matches(std::int64_t media_id, std::string_view path, const VideoFileState& state);

}  // namespace kestil
