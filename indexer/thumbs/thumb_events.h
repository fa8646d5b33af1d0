// The events the thumbnail service sends to the page, and the callback it sends them through
// (the application hands in its event hub; a failed send is ignored by every sender).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace kestil::thumbs {

using EventEmitter = std::function<void(std::string_view name, std::string payload_json)>;

inline constexpr std::string_view kThumbsReady = "thumbs-ready";
inline constexpr std::string_view kVideoThumbnailProgress = "video-thumbnail-progress";
inline constexpr std::string_view kThumbnailCacheCleared = "thumbnail-cache-cleared";
inline constexpr std::string_view kThumbnailFolderCacheCleared = "thumbnail-folder-cache-cleared";

enum class VideoPhase : std::uint8_t { Generating, PreviewReady, Failed, Stored };
std::string_view video_phase_word(VideoPhase phase);

// {"id":..,"filename":..,"phase":..}; the file name is the last component of `path`, or the whole text.
std::string video_progress_payload(std::string_view path, std::int64_t media_id, VideoPhase phase);
void emit_video_thumbnail_progress(const EventEmitter& emit, std::string_view path, std::int64_t media_id,
                                   VideoPhase phase);

// {"ids":[..],"relayout":..}
std::string thumbs_ready_payload(std::span<const std::int64_t> ids, bool relayout);
// {"folder_id":..,"ids":[..]}
std::string folder_cache_cleared_payload(std::int64_t folder_id, std::span<const std::int64_t> ids);

}  // namespace kestil::thumbs
