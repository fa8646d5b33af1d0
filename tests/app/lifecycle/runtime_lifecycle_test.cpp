// The whole lifecycle through the runtime's shell hooks, with fake services: set-up,
// startup_ready, an exit request that runs the orderly shutdown, commands answering
// during the shutdown, and the exit with code 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "common/i18n.h"
#include "tests/app/lifecycle/runtime_rig.h"

namespace kestil::app {
namespace {

using testing::RuntimeRig;

TEST(RuntimeLifecycle, StartRevealShutdownAndExit) {
    RuntimeRig rig;
    // Before the set-up a close is held back and nothing starts; commands get the state error.
    EXPECT_TRUE(rig.hooks.on_main_close_requested());
    EXPECT_FALSE(rig.hooks.on_exit_requested());
    EXPECT_EQ(rig.call("main", "shutdown_status").kind, shell::CommandReply::Kind::Error);

    rig.hooks.on_setup(rig.shell, rig.shell);
    ASSERT_TRUE(rig.log->wait_for_line("watchdog started"));
    EXPECT_EQ(rig.call("main", "shutdown_status").body, R"({"phase":"idle","message":null})");
    EXPECT_EQ(rig.call("main", "startup_ready").body, "null");
    EXPECT_EQ(rig.call("main", "worker_pause_status").body,
              R"({"revision":1,"import":{"phase":"running"},"thumbnails":{"phase":"running"}})");
    EXPECT_EQ(rig.call("main", "set_import_paused", R"({"paused":true})").body,
              R"({"revision":2,"import":{"phase":"paused"},"thumbnails":{"phase":"running"}})");
    EXPECT_EQ(rig.call("main", "set_import_paused", "{}").kind, shell::CommandReply::Kind::Error);

    // SIGTERM in serve mode is an exit request: held back, the orderly shutdown runs.
    EXPECT_TRUE(rig.hooks.on_exit_requested());
    ASSERT_TRUE(rig.log->wait_for_line("thumbnails stop"));  // the signal stage is under way
    EXPECT_EQ(rig.call("main", "shutdown_status").body, R"({"phase":"stopping","message":null})");
    const std::string refusal = i18n::tr("app.shutdown_in_progress");
    EXPECT_EQ(rig.call("main", "set_import_paused", R"({"paused":false})").body, refusal);
    EXPECT_EQ(rig.call("main", "set_thumbnail_paused", R"({"paused":true})").body, refusal);
    EXPECT_EQ(rig.call("main", "worker_pause_status").kind, shell::CommandReply::Kind::Json);
    // A second close during the run is held back and starts nothing.
    EXPECT_TRUE(rig.hooks.on_main_close_requested());

    // The run waits for the scanner, which gets its Stop once it reads the channel.
    EXPECT_TRUE(rig.runtime->services().state()->import_pause_gate->stopped.load());
    rig.scanner_hold->open();
    ASSERT_TRUE(rig.log->wait_for_line("scanner got stop"));
    ASSERT_TRUE(rig.log->wait_for_line("exit 0"));
    auto lines = rig.log->lines();
    auto at = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) - lines.begin(); };
    EXPECT_LT(at("scanner got library-changed"), at("scanner got stop"));  // the start-up signal came first
    EXPECT_LT(at("scanner got stop"), at("watching stopped"));
    EXPECT_LT(at("watching stopped"), at("exit 0"));
    while (rig.runtime->services().state()->shutdown->running.load()) std::this_thread::yield();
    EXPECT_EQ(rig.call("main", "shutdown_status").body, R"({"phase":"finished","message":null})");
    int progress = 0;
    for (const auto& l : rig.log->lines())
        if (l.rfind("event shutdown-progress", 0) == 0) ++progress;
    EXPECT_EQ(progress, 3);
    // Completed: the resulting exit request and a later close go through.
    EXPECT_FALSE(rig.hooks.on_exit_requested());
    EXPECT_FALSE(rig.hooks.on_main_close_requested());
}

TEST(RuntimeLifecycle, AFailedSetUpEndsTheStartWith101) {
    RuntimeRig rig;
    std::filesystem::create_directories(rig.dir.path() + "/thumbs.db");
    rig.hooks.on_setup(rig.shell, rig.shell);
    ASSERT_TRUE(rig.log->wait_for_line("exit 101"));
    EXPECT_EQ(rig.runtime->services().state(), nullptr);
    EXPECT_EQ(rig.call("main", "worker_pause_status").kind, shell::CommandReply::Kind::Error);
}

}  // namespace
}  // namespace kestil::app
