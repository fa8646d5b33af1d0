// The thumbnail subsystem as the application wires it: the build queue and its service, the cache
// rows and their clearing, the job choice, the scanner's queueing hooks and the worker governor.
#pragma once

#include "indexer/thumbs/clear_messages.h"
#include "indexer/thumbs/job_selection.h"
#include "indexer/thumbs/scanner_hooks.h"
#include "indexer/thumbs/thumbnail_builder.h"
#include "indexer/thumbs/thumbnail_service.h"
#include "indexer/thumbs/worker_governor.h"
#include "indexer/thumbs/worker_sizing.h"
#include "library/store/thumbs/thumb_cache_rows.h"
