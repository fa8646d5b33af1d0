// The reveal of "main" and the start-up watchdog that retries it.
#include <gtest/gtest.h>

#include <map>

#include "app/lifecycle/startup_watchdog.h"

namespace kestil::app {
namespace {

// Window operations whose outcome the test scripts; records every call.
class ScriptedWindows final : public RevealTarget {
public:
    // A label that is not in the map is inserted as false, so an unscripted window counts as
    // absent. This query is not added to calls; the expected lists hold only show, focus and
    // close.
    bool has_window(const std::string& label) override { return present[label]; }
    Status show(const std::string& l) override { return op("show " + l, show_fails); }
    Status set_focus(const std::string& l) override { return op("focus " + l, focus_fails); }
    Status close(const std::string& l) override {
        auto r = op("close " + l, close_fails);
        // Only a close that succeeds removes the window, so a refused one leaves it there for the
        // next attempt.
        if (r) present[l] = false;
        return r;
    }
    std::map<std::string, bool> present{{"main", true}, {"splash", true}};
    // Each number is how many coming calls of that kind are refused before they succeed:
    // show_fails = 3 refuses three shows and lets the fourth through.
    int show_fails = 0, focus_fails = 0, close_fails = 0;
    std::vector<std::string> calls;

private:
    // Logs the call before deciding its outcome, so refused calls appear in calls too. The counter
    // is taken by reference, and each refusal uses up one.
    Status op(std::string call, int& fails) {
        calls.push_back(call);
        if (fails > 0) {
            --fails;
            return err("refused");
        }
        return {};
    }
};

// Each row makes one attempt from a fresh state. A refused focus and an absent splash are
// tolerated, while a missing main, a refused show or a refused close leaves the state Pending, so
// a later attempt can still run.
TEST(Reveal, OutcomesOfOneAttempt) {
    struct Case {
        const char* name;
        bool main_present, splash_present;
        int show_fails, focus_fails, close_fails;
        std::string error;  // empty: success
        RevealState after;
    };
    const std::vector<Case> cases = {
        {"all well", true, true, 0, 0, 0, "", RevealState::Revealed},
        {"splash already closed", true, false, 0, 0, 0, "", RevealState::Revealed},
        {"focus failure alone", true, true, 0, 1, 0, "", RevealState::Revealed},
        {"no main", false, true, 0, 0, 0, "main window is unavailable", RevealState::Pending},
        {"show fails", true, true, 1, 0, 0, "show main window: refused", RevealState::Pending},
        {"close fails", true, true, 0, 0, 1, "close splash window: refused", RevealState::Pending},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedWindows w;
        w.present = {{"main", c.main_present}, {"splash", c.splash_present}};
        w.show_fails = c.show_fails;
        w.focus_fails = c.focus_fails;
        w.close_fails = c.close_fails;
        StartupState state;
        auto r = reveal_main_window(w, state);
        EXPECT_EQ(r ? std::string() : r.error(), c.error);
        EXPECT_EQ(reveal_state(state), c.after);
    }
}

// The second attempt repeats show and focus, not just the close that failed. The third call finds
// the state Revealed and succeeds without touching a window, which is why six calls are expected
// and not nine.
TEST(Reveal, FailedCloseIsRetriedWholeAndRevealedOnlyOnce) {
    ScriptedWindows w;
    w.close_fails = 1;
    StartupState state;
    EXPECT_FALSE(reveal_main_window(w, state).ok());
    EXPECT_TRUE(reveal_main_window(w, state).ok());
    EXPECT_TRUE(reveal_main_window(w, state).ok());
    EXPECT_EQ(w.calls, (std::vector<std::string>{"show main", "focus main", "close splash", "show main", "focus main",
                                                 "close splash"}));
}

TEST(Watchdog, WaitsEightSecondsThenRetriesEvery250msUntilRevealed) {
    ScriptedWindows w;
    w.show_fails = 3;
    StartupState state;
    std::vector<long> sleeps;
    std::vector<std::string> reports;
    WatchdogSeams seams;
    // Records the duration and returns at once, so the test takes no real time and can compare the
    // exact waits.
    seams.sleep = [&](std::chrono::milliseconds d) { sleeps.push_back(d.count()); };
    seams.report = [&](const std::string& line) { reports.push_back(line); };
    int attempts = 0;
    startup_watchdog_loop(
        state,
        [&] {
            ++attempts;
            return reveal_main_window(w, state);
        },
        seams);
    // Three refused shows fail attempts 1 to 3 and the fourth succeeds. One wait comes before each
    // attempt: 8000 ms first, then 250 ms three times.
    EXPECT_EQ(attempts, 4);
    EXPECT_EQ(sleeps, (std::vector<long>{8000, 250, 250, 250}));
    // Three failures with the same text give a single line, so quick retries do not fill the
    // output.
    EXPECT_EQ(reports, (std::vector<std::string>{"[startup] watchdog is retrying main window reveal: show main window: refused"}));
    EXPECT_EQ(reveal_state(state), RevealState::Revealed);
}

TEST(Watchdog, EndsWithoutTouchingWindowsWhenThePageRevealedFirst) {
    ScriptedWindows w;
    StartupState state;
    WatchdogSeams seams;
    seams.sleep = [&](std::chrono::milliseconds) {
        // startup_ready arrives while the watchdog sleeps.
        EXPECT_TRUE(reveal_main_window(w, state).ok());
    };
    int attempts = 0;
    startup_watchdog_loop(
        state,
        [&] {
            ++attempts;
            return reveal_main_window(w, state);
        },
        seams);
    // The state has to be read again after the sleep: the page revealed the window in the
    // meantime, and the three recorded calls are its own show, focus and close.
    EXPECT_EQ(attempts, 0);
    EXPECT_EQ(w.calls.size(), 3u);
}

TEST(Watchdog, AnAttemptUnderWayMakesTheOtherCallerReturnAtOnce) {
    ScriptedWindows w;
    StartupState state;
    // Starts at -1 so that 0 at the end proves that the show hook ran, and ran before any window
    // call was recorded.
    int nested = -1;
    class Reentrant final : public RevealTarget {
    public:
        Reentrant(ScriptedWindows& inner, StartupState& s, int& out) : inner_(inner), s_(s), out_(out) {}
        bool has_window(const std::string& l) override { return inner_.has_window(l); }
        Status show(const std::string& l) override {
            // The page's startup_ready arrives in the middle of the watchdog's attempt.
            out_ = static_cast<int>(inner_.calls.size());
            // Runs on the same thread, inside the outer attempt. It must report success without
            // waiting, since a wait for the outer attempt could never end here, and without window
            // calls, since only one set of three is expected.
            EXPECT_TRUE(reveal_main_window(inner_, s_).ok());
            return inner_.show(l);
        }
        Status set_focus(const std::string& l) override { return inner_.set_focus(l); }
        Status close(const std::string& l) override { return inner_.close(l); }

    private:
        ScriptedWindows& inner_;
        StartupState& s_;
        int& out_;
    } reentrant(w, state, nested);
    EXPECT_TRUE(reveal_main_window(reentrant, state).ok());
    EXPECT_EQ(nested, 0);
    EXPECT_EQ(w.calls, (std::vector<std::string>{"show main", "focus main", "close splash"}));
}

}  // namespace
}  // namespace kestil::app
