// The state changes behind the review commands: start, refusals, cancel, groups, poisoned locks,
// and a job that never runs.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "common/i18n.h"
#include "indexer/duplicates/review_control.h"

namespace kestil::duplicates {
namespace {

class ReviewControl : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(i18n::set_locale("en").ok()); }
    void TearDown() override { ASSERT_TRUE(i18n::set_locale("ja").ok()); }

    // A submitter that keeps the job for the test to run (or drop) later.
    JobSubmitter keep() {
        return [this](std::function<void()> job) {
            kept = std::move(job);
            return true;
        };
    }
    ReviewJob record(ReviewOutcome outcome, std::vector<DuplicateGroup> groups = {}) {
        return [this, outcome, groups](std::shared_ptr<CancelFlag> cancel) {
            seen_flag = cancel;
            record_review_end(*state, outcome, groups, ReviewCounters{2, 2, 0, 0});
        };
    }
    ReviewFields fields() { return *state->review.lock(); }

    std::shared_ptr<DuplicateReviewState> state = std::make_shared<DuplicateReviewState>();
    std::function<void()> kept;
    std::shared_ptr<CancelFlag> seen_flag;
};

DuplicateGroup group_of(std::int64_t keep, std::int64_t other) {
    DuplicateItem a, b;
    a.id = keep;
    b.id = other;
    return DuplicateGroup{{a, b}, keep};
}

TEST_F(ReviewControl, AStartRunsTheJobAndTheGroupsFollowItsEnd) {
    auto status = start_duplicate_review(state, keep(), record(ReviewOutcome::success, {group_of(1, 2)}));
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status->state, "running");
    EXPECT_EQ(status->counters, ReviewCounters{});
    EXPECT_TRUE(fields().busy);
    auto not_yet = duplicate_review_groups(*state);
    ASSERT_FALSE(not_yet.ok());
    EXPECT_EQ(not_yet.error(), "Duplicate review has not finished.");

    kept();
    EXPECT_FALSE(fields().busy);
    EXPECT_FALSE(*state->cancel.lock()) << "the job's flag is dropped at its end";
    const auto done = duplicate_status_snapshot(*state);
    EXPECT_EQ(done, (DuplicateReviewStatus{"done", ReviewCounters{2, 2, 1, 0}, std::nullopt}));
    auto groups = duplicate_review_groups(*state);
    ASSERT_TRUE(groups.ok());
    EXPECT_EQ(*groups, std::vector<DuplicateGroup>{group_of(1, 2)});

    // A new start discards them at once.
    ASSERT_TRUE(start_duplicate_review(state, keep(), record(ReviewOutcome::success)).ok());
    EXPECT_TRUE(fields().groups.empty());
    EXPECT_FALSE(duplicate_review_groups(*state).ok());
    kept();
    auto empty = duplicate_review_groups(*state);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
}

// An inline pool runs the job before the reply is made: the reply may already say "done".
TEST_F(ReviewControl, TheReplyMayAlreadyBeDone) {
    auto inline_pool = [](std::function<void()> job) {
        job();
        return true;
    };
    auto status = start_duplicate_review(state, inline_pool, record(ReviewOutcome::success));
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status->state, "done");
}

TEST_F(ReviewControl, AStartWhileBusyIsRefusedAndChangesNothing) {
    ASSERT_TRUE(start_duplicate_review(state, keep(), record(ReviewOutcome::success)).ok());
    auto running_job = std::move(kept);
    const auto flag = *state->cancel.lock();
    auto again = start_duplicate_review(state, keep(), record(ReviewOutcome::failed));
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "A duplicate review or action is already in progress.");
    EXPECT_FALSE(kept) << "the refused job was handed to the pool";
    EXPECT_EQ(*state->cancel.lock(), flag);
    EXPECT_TRUE(fields().busy);
    running_job();
    EXPECT_EQ(duplicate_status_snapshot(*state).state, "done");

    // An action holds busy the same way.
    state->review.lock()->busy = true;
    EXPECT_FALSE(start_duplicate_review(state, keep(), record(ReviewOutcome::success)).ok());
    EXPECT_EQ(fields().phase, ReviewPhase::done);
}

TEST_F(ReviewControl, AJobThePoolRefusesOrDropsEndsTheReview) {
    auto refuse = [](std::function<void()>) { return false; };
    auto status = start_duplicate_review(state, refuse, record(ReviewOutcome::success));
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status->state, "error");
    EXPECT_EQ(status->error, std::optional<std::string>("Could not review duplicates."));
    EXPECT_FALSE(fields().busy);

    auto throws = [](std::function<void()>) -> bool { throw std::runtime_error("no thread"); };
    ASSERT_TRUE(start_duplicate_review(state, throws, record(ReviewOutcome::success)).ok());
    EXPECT_FALSE(fields().busy);

    // Accepted, then dropped without running (a pool torn down before it got to it).
    ASSERT_TRUE(start_duplicate_review(state, keep(), record(ReviewOutcome::success)).ok());
    EXPECT_TRUE(fields().busy);
    kept = nullptr;
    EXPECT_FALSE(fields().busy);
    EXPECT_EQ(fields().phase, ReviewPhase::error);
}

TEST_F(ReviewControl, CancelRaisesTheRunningJobsFlagOnly) {
    EXPECT_TRUE(cancel_duplicate_review(*state).ok()) << "nothing started: nothing to do";
    ASSERT_TRUE(start_duplicate_review(state, keep(), record(ReviewOutcome::cancelled)).ok());
    const auto flag = *state->cancel.lock();
    ASSERT_TRUE(flag);
    EXPECT_FALSE(flag->load());
    EXPECT_TRUE(cancel_duplicate_review(*state).ok());
    EXPECT_TRUE(flag->load());
    kept();
    EXPECT_EQ(seen_flag, flag);
    EXPECT_EQ(duplicate_status_snapshot(*state).state, "idle");
    EXPECT_TRUE(cancel_duplicate_review(*state).ok()) << "after the end: nothing to do";
}

TEST_F(ReviewControl, PoisonedLocksAreReportedNeverThrown) {
    state->review.poison();
    const auto status = duplicate_status_snapshot(*state);
    EXPECT_EQ(status, (DuplicateReviewStatus{"error", {}, "Could not read duplicate review state."}));
    auto start = start_duplicate_review(state, keep(), record(ReviewOutcome::success));
    ASSERT_FALSE(start.ok());
    EXPECT_EQ(start.error(), "Could not read duplicate review state.");
    EXPECT_FALSE(kept);
    EXPECT_FALSE(duplicate_review_groups(*state).ok());

    auto other = std::make_shared<DuplicateReviewState>();
    other->cancel.poison();
    auto refused = start_duplicate_review(other, keep(), record(ReviewOutcome::success));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Could not read duplicate review state.");
    EXPECT_FALSE(other->review.lock()->busy);
    EXPECT_FALSE(cancel_duplicate_review(*other).ok());
}

}  // namespace
}  // namespace kestil::duplicates
