// What the scanner thread does with the two cache-clearing messages: run the clearing, tell the
// page, and produce the reply the waiting command receives.
#pragma once

#include <cstdint>

#include "common/channel.h"
#include "common/result.h"
#include "indexer/thumbs/thumb_events.h"
#include "indexer/thumbs/thumbnail_builder.h"

namespace kestil::thumbs {

struct FolderClearReply {
    std::uint64_t count = 0;      // media whose thumbnails were cleared
    bool pause_requested = false;  // thumbnail work is paused, so the new jobs wait
};

using ClearAllReply = Result<std::uint64_t>;
using ClearFolderReply = Result<FolderClearReply>;

// Clears everything, then sends "thumbnail-cache-cleared" whether the clearing worked or not.
ClearAllReply handle_clear_thumbnail_cache(BuilderCore& core, const EventEmitter& emit);

// Clears one folder; on success sends "thumbnail-folder-cache-cleared" (also when requeueing
// failed, whose text then becomes the reply's error).
ClearFolderReply handle_clear_folder_thumbnails(BuilderCore& core, std::int64_t folder_id, const EventEmitter& emit);

// The scanner's messages carry the sending end of a reply channel of these types.
using ClearAllReplySender = Sender<ClearAllReply>;
using ClearFolderReplySender = Sender<ClearFolderReply>;

}  // namespace kestil::thumbs
