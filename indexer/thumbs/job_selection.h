// Which media get a thumbnail job: candidates read from library.db, filtered against the current
// thumbnails, sprites and sticky failures of thumbs.db, and queued on the build service.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/result.h"
#include "indexer/thumbs/thumbnail_builder.h"
#include "library/store/thumbs/job_rows.h"

namespace kestil::thumbs {

// Ids of enqueue_thumbnails are read in chunks of this size.
inline constexpr std::size_t kCandidateChunk = 128;

using store::thumbs::Candidate;
using store::thumbs::FailureMap;
using store::thumbs::FailureRow;
using store::thumbs::IdSet;

// Counts of jobs queued, or the error text.
Result<std::uint64_t> enqueue_thumbnails(BuilderCore& core, std::span<const std::int64_t> ids);
Result<std::uint64_t> enqueue_all_thumbnails(BuilderCore& core, std::optional<std::int64_t> folder_id);
// Forgets every recorded video failure, then enqueue_all_thumbnails for the whole library.
Result<std::uint64_t> retry_failed_videos(BuilderCore& core);

// Whether a recorded failure still holds for the candidate (same file, same decoders, a real class).
bool failure_is_sticky(const Candidate& c, const FailureMap& failures);

// The job for a candidate that needs one, or nothing. Videos read their file state here.
std::optional<ThumbnailJob> filter_candidate(const Candidate& c, const IdSet& current, const IdSet& sprites,
                                             const FailureMap& failures);

// Queues the jobs under the builder lock (no wake-up); returns how many were new.
std::uint64_t queue_jobs(BuilderState& state, std::vector<ThumbnailJob> jobs);

}  // namespace kestil::thumbs
