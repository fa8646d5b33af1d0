// What a scanner does with the two cache-clearing messages: run the clearing, tell the page, and
// produce the reply the waiting command receives. (The scanner thread of indexer/scan does the
// same through scanner_thumbnail_hooks and its own events.)
#pragma once

#include <cstdint>

#include "common/channel.h"
#include "common/result.h"
#include "indexer/scan/scanner_message.h"
#include "indexer/thumbs/thumb_events.h"
#include "indexer/thumbs/thumbnail_builder.h"

namespace kestil::thumbs {

// The replies are those of the scanner channel's clearing messages: the number queued again, and
// for one folder the number of media cleared with whether thumbnail work is paused (so the new
// jobs wait).
using FolderClearReply = scan::FolderClearCount;
using ClearAllReply = scan::ClearCacheReply;
using ClearFolderReply = scan::ClearFolderReply;

// Clears everything, then sends "thumbnail-cache-cleared" whether the clearing worked or not.
ClearAllReply handle_clear_thumbnail_cache(BuilderCore& core, const EventEmitter& emit);

// Clears one folder; on success sends "thumbnail-folder-cache-cleared" (also when requeueing
// failed, whose text then becomes the reply's error).
ClearFolderReply handle_clear_folder_thumbnails(BuilderCore& core, std::int64_t folder_id, const EventEmitter& emit);

// The scanner's messages carry the sending end of a reply channel of these types.
using ClearAllReplySender = scan::ReplySender<ClearAllReply>;
using ClearFolderReplySender = scan::ReplySender<ClearFolderReply>;

}  // namespace kestil::thumbs
