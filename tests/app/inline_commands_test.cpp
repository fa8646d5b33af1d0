// The small glue commands, the reveal of the main window and the close/exit hooks.
#include <gtest/gtest.h>

#include "app/core/app_services.h"
#include "app/commands/inline_commands.h"
#include "app/commands/register.h"
#include "app/dispatch/dispatcher.h"
#include "app/core/exit_hooks.h"
#include "library/i18n.h"
#include "library/schema.h"
#include "tests/app/fakes.h"
#include "tests/support/temp_dir.h"

using namespace kestil;
using namespace kestil::app;
using kestil::testing::RecordingEvents;
using kestil::testing::RecordingWindows;
using kestil::testing::TempDir;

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

class NameFace : public ::testing::Test {
protected:
    void SetUp() override {
        events.attach(&sink);
        ops.face_update_lock = &face_lock;
        ops.writer_lock = &writer_lock;
        ops.name_face_as_new_person = [this](db::Connection& conn, std::int64_t id, const std::string& name)
            -> std::optional<db::LibraryDbError> {
            calls.push_back("person " + std::to_string(id) + " " + name);
            writer_held_during_write = !writer_lock.try_lock().has_value();
            (void)conn;
            if (person_error) return db::LibraryDbError(db::SqliteError{1, *person_error});
            return std::nullopt;
        };
        ops.sync_face_sidecar_for_face = [this](const db::DataPaths&, std::int64_t id) -> Status {
            calls.push_back("sidecar " + std::to_string(id));
            if (sidecar_error) return err(*sidecar_error);
            return {};
        };
        ASSERT_TRUE(i18n::set_locale("en").ok());
    }
    void TearDown() override { ASSERT_TRUE(i18n::set_locale("ja").ok()); }
    shell::CommandReply run() { return name_face_reply(ops, events, dir.path(), 12, "Ann"); }

    TempDir dir;
    RecordingEvents sink;
    EventHub events;
    PoisonLock face_lock, writer_lock;
    NameFaceOps ops;
    std::vector<std::string> calls;
    std::optional<std::string> person_error, sidecar_error;
    bool writer_held_during_write = false;
};

TEST_F(NameFace, NamesRewritesSidecarThenSignalsPeopleBeforeLibrary) {
    auto reply = run();
    EXPECT_EQ(reply.kind, shell::CommandReply::Kind::Json);
    EXPECT_EQ(reply.body, "null");
    EXPECT_EQ(calls, (std::vector<std::string>{"person 12 Ann", "sidecar 12"}));
    EXPECT_TRUE(writer_held_during_write);
    using Sent = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(sink.sent(), (Sent{{"people-changed", "true"}, {"library-changed", "true"}}));
    EXPECT_TRUE(face_lock.try_lock().has_value());
    EXPECT_TRUE(writer_lock.try_lock().has_value());
}

TEST_F(NameFace, FailuresReplyTheirTextAndSendNothing) {
    face_lock.poison();
    EXPECT_EQ(run().body, i18n::translate("en", "app.face_lock_unavailable"));
    EXPECT_TRUE(calls.empty());

    PoisonLock healthy_face;
    ops.face_update_lock = &healthy_face;
    writer_lock.poison();
    EXPECT_EQ(run().body, i18n::translate("en", "app.database_write_lock_failed"));
    EXPECT_TRUE(calls.empty());

    PoisonLock healthy_writer;
    ops.writer_lock = &healthy_writer;
    person_error = "UNIQUE constraint failed";
    EXPECT_EQ(run().body, "UNIQUE constraint failed");
    EXPECT_EQ(calls, (std::vector<std::string>{"person 12 Ann"}));
    EXPECT_TRUE(sink.sent().empty());
}

TEST_F(NameFace, SidecarFailureKeepsThePersonButSendsNoEvent) {
    sidecar_error = "sidecar write failed: disk full";
    auto reply = run();
    EXPECT_EQ(reply.kind, shell::CommandReply::Kind::Error);
    EXPECT_EQ(reply.body, "sidecar write failed: disk full");
    EXPECT_EQ(calls, (std::vector<std::string>{"person 12 Ann", "sidecar 12"}));
    EXPECT_TRUE(sink.sent().empty());
}

TEST_F(NameFace, LibraryThatCannotOpenIsReported) {
    std::filesystem::create_directory(db::data_paths(dir.path()).library_db);  // a directory where the file belongs
    auto reply = run();
    EXPECT_EQ(reply.kind, shell::CommandReply::Kind::Error);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(face_lock.try_lock().has_value());
}

TEST(StartupReady, RevealsMainOnceAndOnlyForMain) {
    AppServices services;
    BlockingPool pool(1);
    Dispatcher d(build_command_registry().value(), services, pool);

    // Before the shell has windows the attempt fails and can be retried.
    auto early = d.invoke("main", "startup_ready", "");
    EXPECT_EQ(early.body, "main window is unavailable");

    RecordingWindows windows;
    RecordingEvents events;
    services.attach_shell(&windows, &events);
    EXPECT_EQ(d.invoke("splash", "startup_ready", "").body, "startup_ready is only available to the main window");
    EXPECT_TRUE(windows.calls.empty());

    EXPECT_EQ(d.invoke("main", "startup_ready", "{}").body, "null");
    EXPECT_EQ(windows.calls, (std::vector<std::string>{"show main", "focus main", "close splash"}));
    EXPECT_EQ(d.invoke("main", "startup_ready", "{}").body, "null");
    EXPECT_EQ(windows.calls.size(), 3u);
    services.detach_shell();
}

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
