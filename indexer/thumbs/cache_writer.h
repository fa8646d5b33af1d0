// The cache writer thread: the one place where finished thumbnail jobs enter thumbs.db (and their
// colour and size enter library.db), in batches, followed by the page's events and the service's
// bookkeeping that closes the jobs.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/channel.h"
#include "common/result.h"
#include "indexer/thumbs/builder_state.h"
#include "indexer/thumbs/thumb_events.h"
#include "indexer/thumbs/thumbnail_builder.h"
#include "library/sqlite.h"
#include "library/store/thumbs/cache_writes.h"

namespace kestil::thumbs {

inline constexpr std::size_t kWriteBatchLimit = 64;
inline constexpr std::chrono::milliseconds kBatchGatherWait{30};
// How long one half of a batch is tried again while its database stays locked by another
// connection; each try itself waits through the connection's busy time-out.
inline constexpr std::chrono::milliseconds kBusyRetryLimit{60000};

// Statements prepared once per writer and reused for every batch.
using WriterStatements = store::thumbs::CacheWriteStatements;

struct WriteOutcome {
    std::vector<std::int64_t> ids;  // stored thumbnails, in batch order
    bool relayout = false;          // a stored thumbnail filled in or swapped its media's size
};

// Whether a stored thumbnail changes the layout of its media (stored w x h, thumbnail tw x th).
bool relayout_contribution(std::int64_t w, std::int64_t h, std::uint32_t tw, std::uint32_t th);

struct CacheWriteError {
    std::string text;
    // The database stayed locked by another connection through every try: a passing condition,
    // not a fault of the cache (the jobs are queued again by the next pass).
    bool busy = false;
};
std::ostream& operator<<(std::ostream& out, const CacheWriteError& e);

// Stores one batch: media colour and size under the library writer lock, then the cache rows.
// Each half is its own transaction and is tried again, pausing between tries, while it fails
// because its database is locked, for at most `busy_retry_limit`.
Result<WriteOutcome, CacheWriteError> write_thumbnail_results(db::Connection& library, db::Connection& thumbs,
                                                              WriterStatements& statements,
                                                              std::span<const ThumbnailBuildResult> results,
                                                              std::chrono::milliseconds busy_retry_limit = kBusyRetryLimit);

struct CacheWriterInputs {
    Receiver<ThumbnailBuildResult> results;
    db::Connection library;
    db::Connection thumbs;
    EventEmitter emit;
    std::shared_ptr<BuilderCore> core;
    std::chrono::milliseconds busy_retry_limit = kBusyRetryLimit;
};

// The thread body; returns when every worker has gone and the channel is drained. However it ends,
// the service is stopped on the way out, so nobody waits for writes that can no longer happen.
// A batch that fails is logged; only a failure other than a lock that stayed busy is kept for
// the shutdown to report, so a busy moment never fails the shutdown.
void thumbnail_cache_writer(CacheWriterInputs inputs);

}  // namespace kestil::thumbs
