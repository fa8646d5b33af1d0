// The one shared record of the duplicate review: the result of the last review (its groups and
// counters), its phase, and the `busy` flag that keeps a review job and a duplicate action apart.
//
// Two locks. The review state lock guards every field of ReviewFields; the cancel lock guards the
// current job's cancel flag. Lock order: the review state lock, then the cancel lock; nothing
// takes them the other way round. Holders only copy or change fields: no file or database work is
// ever done under either lock.
//
// Invariant: `busy` is set only by the start of a review or of an action, and every end of either
// (success, cancellation, failure, an exception, a job the pool refused) clears it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/poison_mutex.h"
#include "common/cancel_flag.h"
#include "indexer/duplicates/duplicate_error.h"
#include "indexer/duplicates/file_reads.h"
#include "library/store/duplicates/review_reads.h"

namespace kestil::duplicates {

// One managed file of a group.
struct DuplicateItem {
    FileIdentity identity;  // when it was fingerprinted; never sent to the page
    std::string filename;   // column filename of media
    std::string folder;     // column path of folder, as stored
    std::string path;       // the resolved absolute path at detection time
    std::int64_t id = 0;
    std::int64_t size = 0;  // size on disk when found, limited to INT64_MAX
    std::int32_t kind = 0;
    bool has_annotations = false;
    bool operator==(const DuplicateItem&) const = default;
};

// Byte-identical files: annotated items first, then by ascending id; keep_id is the first item's.
struct DuplicateGroup {
    std::vector<DuplicateItem> items;
    std::int64_t keep_id = 0;
    bool operator==(const DuplicateGroup&) const = default;
};

enum class ReviewPhase : std::uint8_t { idle, running, done, error };

// "idle", "running", "done", "error".
std::string_view review_phase_text(ReviewPhase phase);

struct ReviewCounters {
    std::uint64_t checked = 0;  // files whose fingerprinting has begun
    std::uint64_t total = 0;    // files that need fingerprinting
    std::uint64_t group_count = 0;
    std::uint64_t skipped = 0;  // unreadable, or changed meanwhile
    bool operator==(const ReviewCounters&) const = default;
};

struct DuplicateReviewStatus {
    std::string state;
    ReviewCounters counters;
    std::optional<std::string> error;
    bool operator==(const DuplicateReviewStatus&) const = default;
};

struct ReviewFields {
    std::vector<DuplicateGroup> groups;
    std::optional<std::string> error;
    ReviewPhase phase = ReviewPhase::idle;
    ReviewCounters counters;
    bool busy = false;
};

struct DuplicateReviewState {
    PoisonMutex<ReviewFields> review;
    PoisonMutex<std::shared_ptr<CancelFlag>> cancel;
};

// A copy of the status fields. Never fails: with the review state lock poisoned it reports state
// "error", zero counters and the text of duplicates.lock_failed.
DuplicateReviewStatus duplicate_status_snapshot(DuplicateReviewState& state);

// How a review job ended.
enum class ReviewOutcome : std::uint8_t { success, cancelled, failed };

// Publishes the job's counters (a poisoned lock makes it a no-op).
void publish_review_counters(DuplicateReviewState& state, const ReviewCounters& counters);

// Records the end of a review job and clears `busy`. Success replaces the groups and sets every
// counter (group_count = the number of groups); a cancellation empties the groups and goes back
// to "idle"; a failure empties them and records the duplicates.review_failed text in the locale
// of this moment. Cancellation and failure keep the counters last published. The end is recorded
// even when the lock is poisoned, so `busy` never stays set; then the cancel flag is dropped
// (kept when only the cancel lock is poisoned).
void record_review_end(DuplicateReviewState& state, ReviewOutcome outcome, std::vector<DuplicateGroup> groups = {},
                       const ReviewCounters& counters = {});

// Whether media `id` has an accepted auto tag from a complete auto-tag scan of exactly this file
// version (size and mtime_ns). False without a query when the identity has no mtime or one at or
// above 2^63. `auto_tags` is prepared on the caller's connection.
DuplicateResult<bool> has_accepted_auto_tags(store::duplicates::AcceptedAutoTags& auto_tags, std::int64_t id,
                                             const FileIdentity& identity);

// Size limited to INT64_MAX, as items and statements carry it.
std::int64_t clamp_size(std::uint64_t size);

}  // namespace kestil::duplicates
