// The thumbnail service inside the running application, through the runtime's shell hooks and this
// build's own services: the set-up starts it and the scanner queues the library, the page's commands
// reach its queue, the thumb protocol serves what it stored, the orderly shutdown ends it, and the
// end of the event loop cuts its threads off from the shell.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/start/app_runtime.h"
#include "app/thumbs/builder_service.h"
#include "app/thumbs/thumbnail_runtime.h"
#include "common/i18n.h"
#include "common/path_key.h"
#include "library/thumb_read_pool.h"
#include "tests/app/lifecycle/lifecycle_fakes.h"
#include "tests/indexer/thumbs/thumb_fixture.h"

namespace kestil::app {
namespace {

using kestil::testing::FakeShell;
using kestil::testing::Log;
using thumbs::testing::ThumbLibrary;

struct RunningApp {
    ThumbLibrary lib;
    std::int64_t folder = 0;
    std::int64_t photo = 0;
    std::shared_ptr<Log> log = std::make_shared<Log>();
    FakeShell shell{log};
    std::unique_ptr<AppRuntime> runtime;
    shell::AppHooks hooks;

    RunningApp() {
        (void)i18n::set_locale("en");
        folder = lib.add_folder("pics");
        photo = lib.add_photo(folder, "pics", "a.jpg");

        LifecycleServices services = default_lifecycle_services();
        services.locate_ffmpeg = [] { return std::optional<std::string>("/usr/bin/ffmpeg"); };
        services.spawn_watchdog = [](AppHandle, std::shared_ptr<StartupState>) {};
        SetupEnvironment env = default_setup_environment();
        // The governor runs (no fixed worker count) and the interactive throttle is switched on.
        env.env = [](const char* name) -> std::optional<std::string> {
            if (std::string_view(name) == "ORMELA_PERF_INTERACTIVE_WORKERS") return std::string();
            return std::nullopt;
        };
        env.processors = [] { return 16u; };
        env.resource_dir = [this]() -> Result<std::string> { return parent_path(lib.paths().library_db); };
        env.line = [l = log](const std::string& text) { l->add("stderr " + text); };
        auto seams = std::make_shared<ShutdownSeams>();
        seams->env = env.env;
        seams->line = env.line;
        // The process-wide ffmpeg registry refuses every run once shut down: the tests after
        // this one in the same process still run ffmpeg.
        seams->stop_media_processes = [] {};
        seams->wait_media_processes = [] {};
        seams->stall_notice_every = std::chrono::milliseconds(0);

        RuntimeInputs in;
        in.state.data_dir = parent_path(lib.paths().library_db);
        in.state.load_roots = [](const DataPaths&) -> Result<std::vector<RootSetting>> {
            return std::vector<RootSetting>{};
        };
        in.thumb_read_pool = db::open_thumb_read_pool(lib.paths().thumbs_db);
        in.services = std::move(services);
        in.environment = std::move(env);
        in.shutdown_seams = seams;
        runtime = std::move(AppRuntime::create(std::move(in))).value();
        hooks = runtime->hooks();
    }

    ~RunningApp() {
        // A test that failed early still ends every service thread before the library goes away.
        if (AppState* state = runtime->services().state(); state && !state->shutdown->completed.load()) {
            if (hooks.on_exit_requested()) {
                const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
                while (!state->shutdown->completed.load() && std::chrono::steady_clock::now() < give_up)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        runtime.reset();
    }

    shell::CommandReply call(const std::string& command, const std::string& args = "{}") {
        return hooks.commands("main", command, args);
    }

    // The path of a media id's thumbnail (appended: g++ 12 warns falsely on "/" + text).
    static std::string thumb_path(std::int64_t id) { return std::string("/").append(std::to_string(id)); }

    shell::ProtocolResponse get(const std::string& path) {
        shell::ProtocolRequest req;
        req.method = "GET";
        req.path = path;
        return hooks.protocols.at("thumb")(req);
    }

    std::shared_ptr<thumbs::ThumbnailBuilder> builder() {
        AppState* state = runtime->services().state();
        return state && state->thumbnails ? state->thumbnails->builder() : nullptr;
    }

    // The stored thumbnail, once the service has written it; a minute means a hung service.
    shell::ProtocolResponse wait_for_thumbnail(std::int64_t id) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        for (;;) {
            auto r = get(thumb_path(id));
            if (r.status == 200 || std::chrono::steady_clock::now() > give_up) return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
};

TEST(RunningThumbnailService, StartsWithTheAppAndServesWhatItStores) {
    RunningApp app;
    EXPECT_EQ(app.get(RunningApp::thumb_path(app.photo)).status, 404) << "nothing is stored before the set-up";
    app.hooks.on_setup(app.shell, app.shell);
    ASSERT_NE(app.builder(), nullptr);
    AppState& state = *app.runtime->services().state();
    EXPECT_TRUE(state.governor_thread->lock()->joinable());

    EXPECT_EQ(app.call("prioritize", "{\"ids\":[" + std::to_string(app.photo) + "]}").body, "null");
    const auto r = app.wait_for_thumbnail(app.photo);
    ASSERT_EQ(r.status, 200);
    ASSERT_GE(r.body.size(), 3u);
    EXPECT_EQ(static_cast<unsigned char>(r.body[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(r.body[1]), 0xD8);
    const auto stored = app.lib.thumb_data(app.photo);
    EXPECT_EQ(std::string(stored.begin(), stored.end()), r.body);
    EXPECT_TRUE(app.log->wait_for_prefix("event thumbs-ready {\"ids\":[" + std::to_string(app.photo) + "]"));
}

TEST(RunningThumbnailService, CommandsReachTheRunningQueue) {
    RunningApp app;
    app.hooks.on_setup(app.shell, app.shell);
    auto builder = app.builder();
    ASSERT_NE(builder, nullptr);
    ASSERT_EQ(app.wait_for_thumbnail(app.photo).status, 200);

    // The pause command sets the queue's own flag.
    EXPECT_EQ(app.call("set_thumbnail_paused", R"({"paused":true})").body,
              R"({"revision":1,"import":{"phase":"running"},"thumbnails":{"phase":"paused"}})");
    EXPECT_TRUE(builder->paused());
    EXPECT_EQ(app.call("set_thumbnail_paused", R"({"paused":false})").kind, shell::CommandReply::Kind::Json);
    EXPECT_FALSE(builder->paused());

    // The throttle caps the queue's limit at 12 of the 14 workers, and lifts the cap again.
    const unsigned before = builder->thumbnail_state_value();
    EXPECT_EQ(app.call("set_interactive_throttle", R"({"active":true})").body, "null");
    EXPECT_EQ(builder->thumbnail_state_value(), std::min(before, 12u));
    EXPECT_EQ(app.call("set_interactive_throttle", R"({"active":false})").body, "null");
    EXPECT_EQ(builder->thumbnail_state_value(), before);

    // Both clearings go through the scanner thread, which queues the photo again.
    EXPECT_EQ(app.call("clear_thumbnail_cache").body, "1");
    EXPECT_TRUE(app.log->wait_for_line("event thumbnail-cache-cleared true"));
    ASSERT_EQ(app.wait_for_thumbnail(app.photo).status, 200);
    EXPECT_EQ(app.call("refresh_folder_thumbnails", "{\"folderId\":" + std::to_string(app.folder) + "}").body,
              R"({"count":1,"pause_requested":false})");
    ASSERT_EQ(app.wait_for_thumbnail(app.photo).status, 200);
    EXPECT_EQ(app.call("retry_failed_video_thumbnails").body, "0");
}

TEST(RunningThumbnailService, TheOrderlyShutdownEndsItAndCommandsSaySo) {
    RunningApp app;
    app.hooks.on_setup(app.shell, app.shell);
    auto builder = app.builder();
    ASSERT_NE(builder, nullptr);
    ASSERT_EQ(app.wait_for_thumbnail(app.photo).status, 200);
    ASSERT_TRUE(app.hooks.on_exit_requested()) << "the exit waits for the orderly shutdown";
    ASSERT_TRUE(app.log->wait_for_line("exit 0"));
    EXPECT_TRUE(builder->core().state.lock()->stop);
    EXPECT_FALSE(app.runtime->services().state()->governor_thread->lock()->joinable());
    EXPECT_EQ(app.call("clear_thumbnail_cache").body, i18n::tr("app.shutdown_in_progress"));
    EXPECT_EQ(app.call("retry_failed_video_thumbnails").body, "The thumbnail service is stopped.");
    EXPECT_EQ(app.get(RunningApp::thumb_path(app.photo)).status, 200) << "what was stored is still served";
}

TEST(RunningThumbnailService, OnceTheLoopHasEndedItsThreadsNoLongerReachTheShell) {
    RunningApp app;
    app.hooks.on_setup(app.shell, app.shell);
    ASSERT_NE(app.builder(), nullptr);
    app.hooks.on_loop_ended();
    // The services still run (nobody asked for the shutdown); what they send goes nowhere.
    EXPECT_FALSE(app.runtime->services().events().send("thumbs-ready", "null").ok());
    EXPECT_EQ(app.runtime->services().windows(), nullptr);
    for (const auto& line : app.log->lines()) EXPECT_NE(line, "event thumbs-ready null");
}

TEST(RunningThumbnailService, NoRuntimeWithoutABuildQueue) {
    ServiceRecords records;  // no thumbnail service yet
    EXPECT_FALSE(thumbnail_runtime(records).has_value());
    records.thumbnails = std::make_shared<kestil::testing::FakeThumbnails>(std::make_shared<Log>());
    EXPECT_FALSE(thumbnail_runtime(records).has_value()) << "a service without a build queue";
}

}  // namespace
}  // namespace kestil::app
