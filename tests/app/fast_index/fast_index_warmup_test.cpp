// Warm-ups and the fast path over stand-in sessions: what a warm-up records and says, a disable
// that waits for a running warm-up before it ends the helper, work of an older session period
// that records nothing, and a scan that never waits for a busy session.
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "app/fast_index/app_fast_index.h"
#include "app/fast_index/fast_index_control.h"
#include "common/i18n.h"

namespace kestil::app {
namespace {

using Lines = std::vector<std::string>;

// Written to from the test thread and the warm-up threads, so the order of its entries is the
// order of events across threads. all() hands back a copy taken under the lock, which lets a test
// poll or compare it while a warm-up is still adding lines.
struct Log {
    void add(std::string line) {
        std::lock_guard l(mutex);
        lines.push_back(std::move(line));
    }
    Lines all() {
        std::lock_guard l(mutex);
        return lines;
    }
    std::mutex mutex;
    Lines lines;
};

// Gives the same stored answer to each enumerate call. With a gate, the call blocks between its
// "enumerate" and "answered" lines, so a test can catch it in progress and decide when it ends.
class ScriptedSession final : public FastIndexSession {
public:
    ScriptedSession(Log& log, Result<scan::CandidateList> answer, std::shared_future<void> gate = {})
        : log_(log), answer_(std::move(answer)), gate_(std::move(gate)) {}
    bool helper_live() const override { return live_; }
    void kill_helper() override {
        live_ = false;
        log_.add("killed");
    }
    Result<scan::CandidateList> enumerate(const std::string& root) override {
        log_.add("enumerate " + root);
        // A default-constructed shared_future must not be waited on, hence the valid() test. Once
        // released, the gate stays ready, so later calls pass straight through.
        if (gate_.valid()) gate_.wait();
        log_.add("answered " + root);
        return answer_;
    }

private:
    Log& log_;
    Result<scan::CandidateList> answer_;
    std::shared_future<void> gate_;
    bool live_ = true;
};

class Warmups : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(i18n::set_locale("en").ok()); }
    void TearDown() override { ASSERT_TRUE(i18n::set_locale("ja").ok()); }

    // The starter keeps its own copies of `answer` and `gate`, so it can build a fresh session
    // each time it is called. It is set before the setting is applied, so that turning the index
    // on finds this starter and not an earlier one.
    void enable(Result<scan::CandidateList> answer, std::shared_future<void> gate = {}) {
        state->start_session = [this, answer, gate]() -> Result<std::unique_ptr<FastIndexSession>> {
            return std::unique_ptr<FastIndexSession>(std::make_unique<ScriptedSession>(log, answer, gate));
        };
        ASSERT_TRUE(apply_fast_index_setting(*state, true, false, {}));
    }
    // What the scanner does before a warm-up: claim the volume for this period.
    void warm(const std::string& root) {
        // Read once, so that the claim written below and the warm-up itself carry the same number.
        const auto g = state->generation.load();
        access.start_warmup(root, "vol", g, [&] {
            (*state->memory.volume_warmup.lock())["vol"] = scan::VolumeWarmup{scan::WarmupState::Warming, g};
            return true;
        });
    }
    void join_warmups() {
        // The lock lasts only for this statement. The joins then run without it, and after them
        // each warm-up has finished recording.
        auto list = std::move(*state->warmup_threads.lock());
        for (auto& t : list) ASSERT_TRUE(t.join());
    }
    std::optional<scan::VolumeWarmup> outcome() {
        auto w = state->memory.volume_warmup.lock();
        auto it = w->find("vol");
        if (it == w->end()) return std::nullopt;
        return it->second;
    }

    // Declared first and therefore destroyed last: sessions hold a reference to it and the
    // callback of `access` writes to it.
    Log log;
    std::shared_ptr<FastIndexState> state = std::make_shared<FastIndexState>();
    AppFastIndex access{state, [this](const std::string& line) { log.add(line); }};
};

TEST_F(Warmups, ASuccessMarksTheVolumeReadyAndAFailureSaysWhy) {
    enable(scan::CandidateList{"/v/a.jpg"});
    warm("/v");
    join_warmups();
    EXPECT_EQ(outcome()->state, scan::WarmupState::Ready);
    EXPECT_EQ(fast_index_status_snapshot(*state).message, std::nullopt);

    // Off and on again, so that the next warm-up runs on a session from the new, failing starter.
    ASSERT_TRUE(apply_fast_index_setting(*state, false, false, {}));
    enable(Result<scan::CandidateList>(err(std::string("The NTFS helper pipe closed: Broken pipe (os error 32)"))));
    warm("/v");
    join_warmups();
    EXPECT_EQ(outcome()->state, scan::WarmupState::Failed);
    EXPECT_EQ(fast_index_status_snapshot(*state).message,
              "Fast indexing is unavailable. Switched to a regular scan: The NTFS helper pipe closed: Broken pipe (os "
              "error 32)");
    EXPECT_EQ(log.all().back(), "[fast-index] warmup /v: The NTFS helper pipe closed: Broken pipe (os error 32)");
}

TEST_F(Warmups, ADisableWaitsForTheRunningWarmupThenEndsTheHelperAndRecordsNothing) {
    std::promise<void> release;
    enable(scan::CandidateList{}, release.get_future().share());
    warm("/v");
    while (log.all().empty()) std::this_thread::yield();  // the warm-up is enumerating
    // Runs on its own thread because it blocks until the gate opens, and only this thread opens
    // it.
    auto disabled = std::async(std::launch::async, [&] { return disable_fast_index(*state); });
    EXPECT_EQ(disabled.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    release.set_value();
    ASSERT_TRUE(disabled.get());
    // "killed" after "answered" is the point: ending the helper without waiting would put it
    // second.
    EXPECT_EQ(log.all(), (Lines{"enumerate /v", "answered /v", "killed"}));
    EXPECT_FALSE(outcome()) << "the late result belongs to an ended period";
    EXPECT_FALSE(state->enabled.load());
}

TEST_F(Warmups, AWarmupWhoseClaimWasReplacedRecordsNothing) {
    std::promise<void> release;
    // The answer is a failure, so a wrongly recorded result would show as Failed with a message.
    // The replacing claim has the same generation, so comparing generations alone would not detect
    // it.
    enable(Result<scan::CandidateList>(err(std::string("boom"))), release.get_future().share());
    warm("/v");
    while (log.all().empty()) std::this_thread::yield();
    // Another claim of the same period (as a newer scan would write it) replaces the pending one.
    (*state->memory.volume_warmup.lock())["vol"] = scan::VolumeWarmup{scan::WarmupState::Ready, state->generation.load()};
    release.set_value();
    join_warmups();
    EXPECT_EQ(outcome()->state, scan::WarmupState::Ready);
    EXPECT_EQ(fast_index_status_snapshot(*state).message, std::nullopt);
}

TEST_F(Warmups, TheFastPathNeverWaitsForABusySession) {
    std::promise<void> release;
    enable(scan::CandidateList{"/v/a.jpg"}, release.get_future().share());
    const auto g = state->generation.load();
    warm("/v");
    while (log.all().empty()) std::this_thread::yield();
    // The gate is still closed and is opened only below, so a call that waited here would hang the
    // test.
    EXPECT_EQ(access.enumerate_if_free("/v", "vol", g).kind, scan::FastIndexAccess::FastPathResult::Kind::Busy);
    release.set_value();
    join_warmups();
    auto got = access.enumerate_if_free("/v", "vol", g);
    EXPECT_EQ(got.kind, scan::FastIndexAccess::FastPathResult::Kind::Enumerated);
    ASSERT_TRUE(got.paths);
    EXPECT_EQ(*got.paths, scan::CandidateList{"/v/a.jpg"});
    // The session is free again, yet a generation other than the current one is turned away as
    // Changed.
    EXPECT_EQ(access.enumerate_if_free("/v", "vol", g + 1).kind, scan::FastIndexAccess::FastPathResult::Kind::Changed);
    ASSERT_TRUE(apply_fast_index_setting(*state, false, false, {}));
    // The same `g` that was served above now gives NoSession, because the setting is off.
    EXPECT_EQ(access.enumerate_if_free("/v", "vol", g).kind, scan::FastIndexAccess::FastPathResult::Kind::NoSession);
}

}  // namespace
}  // namespace kestil::app
