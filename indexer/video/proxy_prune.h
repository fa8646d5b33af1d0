// Pruning the proxy folder against the videos library.db holds now.
#pragma once

#include <cstddef>

#include "common/result.h"
#include "library/db.h"

namespace kestil::video {

// Removes every proxy that belongs to no current video of library.db: proxies of
// deleted videos and of earlier states of changed ones, and temporary files left by
// an interrupted transcode. Waits for a running transcode. Returns the number removed.
Result<std::size_t> prune_video_proxies(const DataPaths& paths);

}  // namespace kestil::video
