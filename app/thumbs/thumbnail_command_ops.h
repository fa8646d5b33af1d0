// The thumbnail commands' bodies, apart from argument reading: prioritize, the interactive
// throttle, the two cache clears through the scanner thread, and the retry of failed videos.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "app/thumbs/thumbnail_runtime.h"
#include "platform/shell/shell_api.h"

namespace kestil::app {

inline constexpr const char* kInteractiveThrottleDisabled = "interactive throttle is disabled";
inline constexpr const char* kClosedReplyText = "receiving on a closed channel";

shell::CommandReply prioritize_reply(ThumbnailRuntime& rt, std::span<const std::int64_t> ids);
shell::CommandReply set_interactive_throttle_reply(ThumbnailRuntime& rt, bool active);
// Both wait for the scanner's reply without a time limit; refused once the shutdown has begun.
shell::CommandReply clear_thumbnail_cache_reply(ThumbnailRuntime& rt, const std::atomic<bool>& accepting_work);
shell::CommandReply refresh_folder_thumbnails_reply(ThumbnailRuntime& rt, const std::atomic<bool>& accepting_work,
                                                    std::int64_t folder_id);
shell::CommandReply retry_failed_video_thumbnails_reply(ThumbnailRuntime& rt);

}  // namespace kestil::app
