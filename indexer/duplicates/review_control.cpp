// The review state changes of the four review commands.
#include "indexer/duplicates/review_control.h"

#include <atomic>

#include "common/i18n.h"

namespace kestil::duplicates {

namespace {

// Shared by the submitted closure and by start_duplicate_review. When the last holder lets go with
// `ran` still false, the destructor records a failure, which clears `busy`. It swallows exceptions
// because one leaving a destructor would end the process.
struct UnrunJob {
    explicit UnrunJob(std::shared_ptr<DuplicateReviewState> s) : state(std::move(s)) {}
    ~UnrunJob() {
        if (ran) return;
        try {
            record_review_end(*state, ReviewOutcome::failed);
        } catch (...) {
        }
    }
    std::shared_ptr<DuplicateReviewState> state;
    std::atomic<bool> ran{false};
};

}  // namespace

Result<DuplicateReviewStatus> start_duplicate_review(const std::shared_ptr<DuplicateReviewState>& state,
                                                     const JobSubmitter& submit, ReviewJob job) {
    auto flag = std::make_shared<CancelFlag>(false);
    {
        auto fields = state->review.lock();
        if (fields.poisoned()) {
            fields.release();
            return err(i18n::tr("duplicates.lock_failed"));
        }
        if (fields->busy) {
            fields.release();
            return err(i18n::tr("duplicates.busy"));
        }
        // Both locks are held before the first field changes, so a poisoned cancel lock refuses
        // the start with the state untouched.
        auto cancel = state->cancel.lock();
        if (cancel.poisoned()) {
            cancel.release();
            fields.release();
            return err(i18n::tr("duplicates.lock_failed"));
        }
        fields->busy = true;
        fields->phase = ReviewPhase::running;
        fields->counters = ReviewCounters{};
        fields->error.reset();
        fields->groups.clear();
        *cancel = flag;
    }
    // A job dropped unrun (a refused submission, a pool that goes away) still ends the review.
    auto unrun = std::make_shared<UnrunJob>(state);
    bool queued = false;
    try {
        // `ran` is set before the job is called: from then on the job has to record its own end,
        // and the guard stays silent.
        queued = submit && submit([job = std::move(job), flag, unrun]() mutable {
            unrun->ran = true;
            job(flag);
        });
    } catch (...) {
        queued = false;
    }
    // The failure is recorded here, not left to the guard: `unrun` is still held by this function,
    // so its destructor would run after the snapshot and the reply would still say "running".
    if (!queued) {
        unrun->ran = true;
        record_review_end(*state, ReviewOutcome::failed);
    }
    return duplicate_status_snapshot(*state);
}

Status cancel_duplicate_review(DuplicateReviewState& state) {
    auto cancel = state.cancel.lock();
    if (cancel.poisoned()) {
        cancel.release();
        return err(i18n::tr("duplicates.lock_failed"));
    }
    // The pointer is null before the first review and after record_review_end has reset it.
    // Raising the flag leaves phase and `busy` alone; they change when the job records its end.
    if (*cancel) (*cancel)->store(true);
    return {};
}

Result<std::vector<DuplicateGroup>> duplicate_review_groups(DuplicateReviewState& state) {
    auto fields = state.review.lock();
    if (fields.poisoned()) {
        fields.release();
        return err(i18n::tr("duplicates.lock_failed"));
    }
    if (fields->phase != ReviewPhase::done) {
        fields.release();
        return err(i18n::tr("duplicates.not_ready"));
    }
    return fields->groups;
}

}  // namespace kestil::duplicates
