// The review state's snapshots, the job's publication and end, and the accepted-auto-tag test.
#include "indexer/duplicates/review_state.h"

#include <limits>

#include "common/i18n.h"

namespace kestil::duplicates {

std::string_view review_phase_text(ReviewPhase phase) {
    switch (phase) {
        case ReviewPhase::idle: return "idle";
        case ReviewPhase::running: return "running";
        case ReviewPhase::done: return "done";
        case ReviewPhase::error: return "error";
    }
    // Reached only by a value outside the enum, which then reads as an error.
    return "error";
}

DuplicateReviewStatus duplicate_status_snapshot(DuplicateReviewState& state) {
    auto fields = state.review.lock();
    if (fields.poisoned()) {
        fields.release();
        return DuplicateReviewStatus{"error", {}, i18n::tr("duplicates.lock_failed")};
    }
    // Phase, counters and error are copied under one lock, so the reply never mixes two moments of
    // a review.
    return DuplicateReviewStatus{std::string(review_phase_text(fields->phase)), fields->counters, fields->error};
}

void publish_review_counters(DuplicateReviewState& state, const ReviewCounters& counters) {
    auto fields = state.review.lock();
    if (fields.poisoned()) return;
    fields->counters = counters;
}

void record_review_end(DuplicateReviewState& state, ReviewOutcome outcome, std::vector<DuplicateGroup> groups,
                       const ReviewCounters& counters) {
    // Translated before the lock: nothing but field changes happen under it.
    std::optional<std::string> failure;
    if (outcome == ReviewOutcome::failed) {
        // A translation that throws must not keep the end from being recorded, so the bare key
        // stands in for the text.
        try {
            failure = i18n::tr("duplicates.review_failed");
        } catch (...) {
            failure = std::string("duplicates.review_failed");
        }
    }
    auto fields = state.review.lock();
    fields->busy = false;  // first: nothing below may leave it set
    switch (outcome) {
        case ReviewOutcome::success:
            fields->counters = counters;
            // Counted before the move below, which hands the vector's contents to the state. The
            // count comes from the groups themselves and overrides whatever `counters` carried:
            // with 3 groups it is 3.
            fields->counters.group_count = groups.size();
            fields->groups = std::move(groups);
            fields->phase = ReviewPhase::done;
            fields->error.reset();
            break;
        case ReviewOutcome::cancelled:
            fields->groups.clear();
            fields->phase = ReviewPhase::idle;
            fields->error.reset();
            break;
        case ReviewOutcome::failed:
            fields->groups.clear();
            fields->phase = ReviewPhase::error;
            fields->error = std::move(failure);
            break;
    }
    // Taken while the review lock is still held. Were that lock released first, a new review could
    // see `busy` clear and install its flag, and this reset would drop it, leaving that review
    // impossible to cancel.
    auto flag = state.cancel.lock();
    if (!flag.poisoned()) flag->reset();
}

std::int64_t clamp_size(std::uint64_t size) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Compared as unsigned before the cast: 2^63 becomes 2^63 - 1 instead of a negative size.
    return static_cast<std::int64_t>(size > kMax ? kMax : size);
}

DuplicateResult<bool> has_accepted_auto_tags(store::duplicates::AcceptedAutoTags& auto_tags, std::int64_t id,
                                             const FileIdentity& identity) {
    // 2^63 does not fit a signed 64-bit integer, so the bound is held in 128 bits. An mtime of
    // 2^63 - 1 passes and 2^63 does not; negative times are turned away too. This keeps the
    // narrowing cast in the query exact.
    constexpr __int128 kLimit = static_cast<__int128>(1) << 63;
    if (!identity.mtime_ns || *identity.mtime_ns < 0 || *identity.mtime_ns >= kLimit) return false;
    auto found = auto_tags.find(id, clamp_size(identity.size), static_cast<std::int64_t>(*identity.mtime_ns));
    if (!found) return err(database_error(found.error()));
    return *found;
}

}  // namespace kestil::duplicates
