// The thumbnail service as the scanner thread calls it: queue the media of each stored batch,
// queue every missing thumbnail after a scan, and run the two cache clearings.
#pragma once

#include <memory>

#include "indexer/scan/scanner_thread.h"
#include "indexer/thumbs/thumbnail_builder.h"

namespace kestil::thumbs {

// Hooks over the running build queue; all empty (the scanner's "not running") without one.
scan::ThumbnailHooks scanner_thumbnail_hooks(std::shared_ptr<ThumbnailBuilder> builder);

}  // namespace kestil::thumbs
