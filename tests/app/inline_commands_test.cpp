// The small glue commands, the reveal of the main window and the close/exit hooks.
#include <gtest/gtest.h>

#include "app/commands/inline_commands.h"
#include "app/commands/register.h"
#include "app/core/app_services.h"
#include "app/core/exit_hooks.h"
#include "app/dispatch/dispatcher.h"
#include "common/i18n.h"
#include "library/schema.h"
#include "tests/app/fakes.h"
#include "tests/support/temp_dir.h"

using namespace kestil;
using namespace kestil::app;
using kestil::testing::RecordingEvents;
using kestil::testing::RecordingWindows;
using kestil::testing::TempDir;

// The clock starts empty and takes the time of the latest call. The comparison is >= because two
// calls in a row may read the same instant. On a poisoned lock the function returns quietly and
// the value stays empty, as a missed time stamp is no reason to fail.
TEST(NotifyLibraryInteraction, KeepsTheLatestTimeAndSkipsAPoisonedLock) {
    InteractionClock clock;
    note_library_interaction(clock);
    auto first = **clock.lock();
    note_library_interaction(clock);
    auto second = **clock.lock();
    EXPECT_GE(second, first);

    InteractionClock poisoned;
    poisoned.poison();
    note_library_interaction(poisoned);
    EXPECT_FALSE(poisoned.lock()->has_value());
}

TEST(StartupReady, RevealsMainOnceAndOnlyForMain) {
    AppServices services;
    BlockingPool pool(1);
    Dispatcher d(build_command_registry().value(), services, pool);

    // Before the shell has windows the attempt fails and can be retried.
    auto early = d.invoke("main", "startup_ready", "");
    // The failed attempt must not count as done, or the later call from the same window would find
    // nothing left to reveal.
    EXPECT_EQ(early.body, "main window is unavailable");

    RecordingWindows windows;
    RecordingEvents events;
    services.attach_shell(&windows, &events);
    // The window name is checked before any window is touched, so the splash screen cannot trigger
    // the reveal.
    EXPECT_EQ(d.invoke("splash", "startup_ready", "").body, "startup_ready is only available to the main window");
    EXPECT_TRUE(windows.calls.empty());

    EXPECT_EQ(d.invoke("main", "startup_ready", "{}").body, "null");
    // The order matters: main is shown and focused before the splash closes, so there is no moment
    // without a window.
    EXPECT_EQ(windows.calls, (std::vector<std::string>{"show main", "focus main", "close splash"}));
    EXPECT_EQ(d.invoke("main", "startup_ready", "{}").body, "null");
    // The repeated call succeeds but adds nothing to the three calls already recorded.
    EXPECT_EQ(windows.calls.size(), 3u);
    // The recorders are declared after services and are destroyed before it, so their addresses
    // are handed back first.
    services.detach_shell();
}

// Setting the state to Revealing by hand imitates a second caller arriving in the middle of a
// reveal. It gets success at once and makes no window calls of its own.
TEST(StartupReady, AnAttemptInProgressMakesOthersReturnAtOnce) {
    StartupState state;
    *state.value.lock() = RevealState::Revealing;
    RecordingWindows windows;
    EXPECT_TRUE(reveal_main_window(&windows, state).ok());
    EXPECT_TRUE(windows.calls.empty());
}

TEST(ExitHooks, CloseAndExitGoThroughUntilAShutdownExists) {
    int started = 0;
    bool completed = false;
    // Both lambdas capture by reference, so the loop can change completed and reset started while
    // using the same control.
    ShutdownControl control{[&] { return completed; }, [&] { ++started; }};
    struct Case {
        bool state_registered;
        const ShutdownControl* control;
        bool done;
        bool prevent_close, prevent_exit;
    };
    const std::vector<Case> cases = {
        {false, nullptr, false, false, false},
        {true, nullptr, false, false, false},
        {true, &control, false, true, true},
        {true, &control, true, false, false},
        // Before the state exists a close still asks for a shutdown; an exit is let through.
        {false, &control, false, true, false},
        {false, &control, true, true, false},
    };
    // The counter is reset before each hook, so each is judged alone. A hook that blocks must
    // start the shutdown exactly once, and one that lets the event through must not start it. For
    // {true, &control, false} both block and both count 1; once done is true, both let go.
    for (const auto& c : cases) {
        completed = c.done;
        started = 0;
        EXPECT_EQ(prevent_main_close(c.state_registered, c.control), c.prevent_close);
        EXPECT_EQ(started, c.prevent_close ? 1 : 0);
        started = 0;
        EXPECT_EQ(prevent_exit(c.state_registered, c.control), c.prevent_exit);
        EXPECT_EQ(started, c.prevent_exit ? 1 : 0);
    }
}
