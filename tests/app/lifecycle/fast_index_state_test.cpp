// Registering fast-index helper sessions against the shutdown.
#include <gtest/gtest.h>

#include "app/core/fast_index_state.h"
#include "common/i18n.h"

namespace kestil::app {
namespace {

// Collects what happens to the sessions of a test. The sessions hold a reference to it and write
// to it even from their destructors, so each test declares the log before the state that owns the
// sessions.
struct SessionLog {
    std::vector<std::string> lines;
};

// Stands in for a helper session and records its end. "killed" and "closed" are separate lines,
// which lets the tests tell a helper that was stopped from a session that was merely released.
class FakeSession final : public FastIndexSession {
public:
    FakeSession(std::string name, SessionLog& log) : name_(std::move(name)), log_(log) {}
    ~FakeSession() override { log_.lines.push_back(name_ + " closed"); }
    bool helper_live() const override { return live_; }
    // Only the first call writes a line, so killing twice looks the same as killing once.
    void kill_helper() override {
        if (!live_) return;
        live_ = false;
        log_.lines.push_back(name_ + " killed");
    }
    Result<scan::CandidateList> enumerate(const std::string&) override { return scan::CandidateList{}; }

private:
    std::string name_;
    SessionLog& log_;
    bool live_ = true;
};

TEST(FastIndexRegistry, ASecondSessionReplacesTheFirstAndEmptiesTheSmallRoots) {
    SessionLog log;
    FastIndexState state;
    ASSERT_TRUE(register_fast_index_session(state, std::make_unique<FakeSession>("one", log)).ok());
    state.memory.small_roots.lock()->insert("/photos");
    (*state.memory.volume_warmup.lock())["vol"] = scan::VolumeWarmup{scan::WarmupState::Ready, 1};
    // This copy shares ownership. Registering "two" empties the slot of "one", but the session
    // lives until the copy is reset, and it is closed without being killed.
    SharedFastIndexSession still_used = *state.session.lock();  // a warm-up holding the first session
    ASSERT_TRUE(register_fast_index_session(state, std::make_unique<FakeSession>("two", log)).ok());
    EXPECT_TRUE(log.lines.empty());  // the first is still in use
    still_used.reset();
    EXPECT_EQ(log.lines, (std::vector<std::string>{"one closed"}));
    EXPECT_TRUE(state.memory.small_roots.lock()->empty()) << "each session learns the small roots afresh";
    EXPECT_TRUE(state.enabled.load());
    // Each successful registration advances the generation by one, here from 0 to 2.
    EXPECT_EQ(state.generation.load(), 2u);
}

TEST(FastIndexRegistry, RegistrationDuringShutdownEndsTheHelper) {
    SessionLog log;
    FastIndexState state;
    mark_fast_index_shutting_down(state);
    mark_fast_index_shutting_down(state);
    // Every call to mark the shutdown advances the generation, even when the flag is already set.
    EXPECT_EQ(state.generation.load(), 2u);
    auto r = register_fast_index_session(state, std::make_unique<FakeSession>("late", log));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kAppShuttingDown);
    // The refused session is killed first and then destroyed, so its helper does not outlive the
    // refusal. The generation stays at 2, as a refused registration does not count.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"late killed", "late closed"}));
    EXPECT_FALSE(state.enabled.load());
    EXPECT_TRUE(state.lifecycle.lock()->shutting_down);
    EXPECT_EQ(state.generation.load(), 2u);
}

TEST(FastIndexRegistry, PoisonedLocksCloseTheOfferedSession) {
    (void)i18n::set_locale("en");
    struct Case {
        const char* name;
        int poison;  // 0 lifecycle, 1 small roots, 2 session slot
        std::string error;
        std::uint64_t generation;
    };
    // The generations show the order of the steps. A poisoned lifecycle lock fails before the
    // counter moves, so it stays 0. The small roots and the session slot are locked after it has
    // moved, so it reads 1. The messages are looked up while the table is built, so the locale has
    // to be set before it.
    const std::vector<Case> cases = {
        {"lifecycle", 0, kFastIndexLifecyclePoisoned, 0},
        {"small roots", 1, i18n::tr("app.fast_index_status_unavailable"), 1},
        {"session slot", 2, i18n::tr("app.fast_index_status_unavailable"), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionLog log;
        FastIndexState state;
        if (c.poison == 0) state.lifecycle.poison();
        if (c.poison == 1) state.memory.small_roots.poison();
        if (c.poison == 2) state.session.poison();
        auto r = register_fast_index_session(state, std::make_unique<FakeSession>("s", log));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
        // The offered session is released on each of these failures, with no kill recorded, and
        // the index stays disabled.
        EXPECT_EQ(log.lines, (std::vector<std::string>{"s closed"}));
        EXPECT_FALSE(state.enabled.load());
        EXPECT_EQ(state.generation.load(), c.generation);
    }
}

}  // namespace
}  // namespace kestil::app
