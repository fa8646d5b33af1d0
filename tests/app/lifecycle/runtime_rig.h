// The application runtime with fake services and a fake shell, driven through the
// hooks the shell would call: commands, close and exit requests, the set-up.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "app/start/app_runtime.h"
#include "common/i18n.h"
#include "tests/app/lifecycle/lifecycle_fakes.h"
#include "tests/support/temp_dir.h"

namespace kestil::testing {

// Builds the application runtime over fake services and lets a test play the shell by calling its
// hooks. The constructor fills in the service factories, the set-up environment and the shutdown
// seams, then creates the runtime and keeps its hooks. The fakes share one log, which is declared
// first because they are built from it. The scanner thread reads nothing until the test or the
// destructor opens scanner_hold.
struct RuntimeRig {
    TempDir dir;
    std::shared_ptr<Log> log = std::make_shared<Log>();
    FakeShell shell{log};
    std::shared_ptr<Latch> scanner_hold = std::make_shared<Latch>();
    std::shared_ptr<FakeThumbnails> thumbs = std::make_shared<FakeThumbnails>(log);
    FakeScanning scanning{log};
    std::unique_ptr<AppRuntime> runtime;
    shell::AppHooks hooks;

    // `adjust` may change the runtime's inputs before it is made (the updater's settings).
    explicit RuntimeRig(const std::function<void(RuntimeInputs&)>& adjust = {}) {
        (void)i18n::set_locale("en");
        // finish() hands out the service through this link and would return null without it. It is
        // weak because an object holding a shared pointer to itself would never be freed.
        thumbs->self = thumbs;
        LifecycleServices s;
        // The factory has to give away a unique_ptr, but the fake is shared with the test and is
        // also the finished service. A small owned object therefore passes each call on to it.
        s.thumbnails = [t = thumbs]() -> std::unique_ptr<ThumbnailStarter> {
            struct Forward final : ThumbnailStarter {
                std::shared_ptr<FakeThumbnails> t;
                void start_workers(const ThumbnailPlan& p, const DataPaths& d, const AppHandle& a) override {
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
            // Does no work and ends only once the stop flag is set, so a shutdown that did not set
            // it would leave this thread running.
            return ServiceThread([stop = in.stop] {
                while (!stop->load()) std::this_thread::yield();
            });
        };
        s.locate_ffmpeg = [] { return std::optional<std::string>("/usr/bin/ffmpeg"); };
        s.make_faces = [l = log](FaceRuntimeInputs) { return std::make_shared<FakeFaces>(l); };
        s.make_auto_tags = [l = log](AutoTagRuntimeInputs) { return std::make_shared<FakeAutoTags>(l); };
        // Set before the set-up runs, because start() copies the latch into the scanner thread.
        // The starter keeps a plain pointer to scanning, which must outlive its use by the
        // runtime.
        scanning.hold = scanner_hold;
        s.start_scanning = scanning.starter();
        s.spawn_watchdog = [l = log](AppHandle, std::shared_ptr<StartupState>) { l->add("watchdog started"); };

        SetupEnvironment env = default_setup_environment();
        // Every variable reads as unset, so the settings of the machine running the test cannot
        // change the result.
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
        in.state.load_roots = [](const DataPaths&) -> Result<std::vector<RootSetting>> {
            return std::vector<RootSetting>{};
        };
        in.services = std::move(s);
        in.environment = std::move(env);
        in.shutdown_seams = seams;
        if (adjust) adjust(in);
        runtime = std::move(AppRuntime::create(std::move(in))).value();
        hooks = runtime->hooks();
    }
    ~RuntimeRig() {
        // The latch opens first, since a scanner still held on it could not read its Stop and end.
        // The runtime then goes while the fakes it uses still exist.
        scanner_hold->open();
        runtime.reset();
    }
    shell::CommandReply call(const std::string& window, const std::string& command, const std::string& args = "{}") {
        return hooks.commands(window, command, args);
    }
};

}  // namespace kestil::testing
