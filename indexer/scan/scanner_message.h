// The messages of the scanner channel: one unbounded channel, many senders (commands through
// enqueue_scan_request, the changed-path debouncer, the start-up scans, the shutdown) and one
// receiver, the scanner thread. A send never waits and fails only once the scanner has ended.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/channel.h"
#include "common/result.h"
#include "indexer/roots/root_manifest.h"

namespace kestil::scan {

// Scan one root with its policy (an excluded root is not scanned).
struct ScanRoot {
    std::string path;
    roots::RootPolicy policy = roots::RootPolicy::Always;
};

// Rescan these directories, already filtered, sorted and collapsed to the topmost ones.
struct ChangedPaths {
    std::vector<std::string> paths;
};

// The root list changed: reload it and the watched directories.
struct ReloadRoots {};

// Tell the page that the library changed.
struct LibraryChanged {};

// One-shot reply channels: the asker keeps the receiver and waits; the scanner answers once. A
// message dropped unanswered closes the channel, which the asker sees as a closed channel.
template <class T>
using ReplySender = Sender<T>;
template <class T>
using ReplyReceiver = Receiver<T>;
template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply_channel() {
    return make_channel<T>(1);
}

// Clear every cached thumbnail and queue them again; replies the number queued or the error.
using ClearCacheReply = Result<std::uint64_t>;
struct ClearThumbnailCache {
    ReplySender<ClearCacheReply> reply;
};

// Clear the cached thumbnails of one folder's media and queue them again.
struct FolderClearCount {
    std::uint64_t count = 0;
    bool pause_requested = false;
};
using ClearFolderReply = Result<FolderClearCount>;
struct ClearFolderThumbnails {
    std::int64_t folder_id = 0;
    ReplySender<ClearFolderReply> reply;
};

// End the scanner thread.
struct Stop {};

// The variant index is part of the contract: ScanRoot 0 … Stop 6.
using ScannerMessage =
    std::variant<ScanRoot, ChangedPaths, ReloadRoots, LibraryChanged, ClearThumbnailCache, ClearFolderThumbnails, Stop>;

using ScannerSender = Sender<ScannerMessage>;
using ScannerReceiver = Receiver<ScannerMessage>;

inline std::pair<ScannerSender, ScannerReceiver> make_scanner_channel() { return make_channel<ScannerMessage>(); }

}  // namespace kestil::scan
