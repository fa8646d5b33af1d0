// The whole lifecycle through the runtime's shell hooks, with fake services: set-up,
// startup_ready, an exit request that runs the orderly shutdown, commands answering
// during the shutdown, and the exit with code 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "app/app_runtime.h"
#include "library/i18n.h"
#include "tests/app/lifecycle/lifecycle_fakes.h"
#include "tests/support/temp_dir.h"

namespace kestil::app {
namespace {

using testing::FakeAutoTags;
using testing::FakeFaces;
using testing::FakeScanning;
using testing::FakeShell;
using testing::FakeThumbnails;
using testing::Latch;
using testing::Log;

struct RuntimeRig {
    kestil::testing::TempDir dir;
    std::shared_ptr<Log> log = std::make_shared<Log>();
    FakeShell shell{log};
    std::shared_ptr<Latch> scanner_hold = std::make_shared<Latch>();
    std::shared_ptr<FakeThumbnails> thumbs = std::make_shared<FakeThumbnails>(log);
    FakeScanning scanning{log};
    std::unique_ptr<AppRuntime> runtime;
    shell::AppHooks hooks;

    RuntimeRig() {
        (void)i18n::set_locale("en");
        thumbs->self = thumbs;
        LifecycleServices s;
        s.thumbnails = [t = thumbs]() -> std::unique_ptr<ThumbnailStarter> {
            struct Forward final : ThumbnailStarter {
                std::shared_ptr<FakeThumbnails> t;
                void start_workers(const ThumbnailPlan& p, const db::DataPaths& d, const AppHandle& a) override {
                    t->start_workers(p, d, a);
                }
                void start_cache_writer(db::Connection l, db::Connection th, const AppHandle& a) override {
                    t->start_cache_writer(std::move(l), std::move(th), a);
                }
                std::shared_ptr<ThumbnailService> finish() override { return t->finish(); }
            };
            auto f = std::make_unique<Forward>();
            f->t = t;
            return f;
        };
        s.start_governor = [](GovernorInputs in) {
            return ServiceThread([stop = in.stop] {
                while (!stop->load()) std::this_thread::yield();
            });
        };
        s.locate_ffmpeg = [] { return std::optional<std::string>("/usr/bin/ffmpeg"); };
        s.make_faces = [l = log](FaceRuntimeInputs) { return std::make_shared<FakeFaces>(l); };
        s.make_auto_tags = [l = log](AutoTagRuntimeInputs) { return std::make_shared<FakeAutoTags>(l); };
        scanning.hold = scanner_hold;
        s.start_scanning = scanning.starter();
        s.spawn_watchdog = [l = log](AppHandle, std::shared_ptr<StartupState>) { l->add("watchdog started"); };

        SetupEnvironment env = default_setup_environment();
        env.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
        env.resource_dir = [this]() -> Result<std::string> { return dir.path(); };
        env.line = [l = log](const std::string& text) { l->add("stderr " + text); };

        auto seams = std::make_shared<ShutdownSeams>();
        seams->env = env.env;
        seams->line = env.line;
        seams->stop_media_processes = [] {};
        seams->wait_media_processes = [] {};
        seams->stall_notice_every = std::chrono::milliseconds(0);

        RuntimeInputs in;
        in.state.data_dir = dir.path();
        in.state.load_roots = [](const db::DataPaths&) -> Result<std::vector<RootSetting>> {
            return std::vector<RootSetting>{};
        };
        in.services = std::move(s);
        in.environment = std::move(env);
        in.shutdown_seams = seams;
        runtime = std::move(AppRuntime::create(std::move(in))).value();
        hooks = runtime->hooks();
    }
    ~RuntimeRig() {
        scanner_hold->open();
        runtime.reset();
    }
    shell::CommandReply call(const std::string& window, const std::string& command, const std::string& args = "{}") {
        return hooks.commands(window, command, args);
    }
};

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
