// The set-up hook with fake services: the order of its steps, what it hands on, the
// journal reconciliation and start-up scans, and the failures that end or do not end
// the start.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "app/lifecycle/setup_hook.h"
#include "app/lifecycle/setup_scans.h"
#include "library/i18n.h"
#include "tests/app/lifecycle/lifecycle_fakes.h"
#include "tests/support/temp_dir.h"

namespace kestil::app {
namespace {

using testing::FakeAutoTags;
using testing::FakeFaces;
using testing::FakeJournal;
using testing::FakeScan;
using testing::FakeShell;
using testing::FakeThumbnails;
using testing::Log;

struct SetupRig {
    kestil::testing::TempDir dir;
    std::shared_ptr<Log> log = std::make_shared<Log>();
    FakeShell shell{log};
    AppHandle app;
    std::shared_ptr<FakeThumbnails> thumbs = std::make_shared<FakeThumbnails>(log);
    std::shared_ptr<FakeFaces> faces = std::make_shared<FakeFaces>(log);
    std::shared_ptr<FakeAutoTags> tags = std::make_shared<FakeAutoTags>(log);
    std::shared_ptr<FakeJournal> journal = std::make_shared<FakeJournal>(log);
    std::shared_ptr<ScannerInputs> scanner_inputs = std::make_shared<ScannerInputs>();
    std::optional<std::string> watcher_error;
    std::map<std::string, std::string> env;
    std::vector<RootSetting> roots;
    std::set<std::string> existing_dirs;
    bool ffmpeg = true;
    std::shared_ptr<thumbs::WorkerThrottle> governor_throttle;  // what the governor was handed
    LifecycleServices services;
    SetupEnvironment environment;

    SetupRig() {
        (void)i18n::set_locale("en");
        thumbs->self = thumbs;
        app.events->attach(&shell);
        app.windows->attach(&shell);
        services.thumbnails = [this] {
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
            f->t = thumbs;
            return f;
        };
        services.start_governor = [this](GovernorInputs in) {
            governor_throttle = in.throttle;
            log->add("governor workers " + std::to_string(in.worker_count) + " limit " +
                     std::to_string(in.initial_limit) + (in.interactive_workers_env ? " interactive" : ""));
            return ServiceThread([] {});
        };
        services.locate_ffmpeg = [this]() -> std::optional<std::string> {
            log->add("ffmpeg lookup");
            if (ffmpeg) return std::string("/usr/bin/ffmpeg");
            return std::nullopt;
        };
        services.make_faces = [this](FaceRuntimeInputs in) {
            log->add("faces");
            faces->assets_dir = in.assets_dir;
            return faces;
        };
        services.make_auto_tags = [this](AutoTagRuntimeInputs in) {
            log->add("auto-tags");
            tags->inputs = in;
            return tags;
        };
        services.journal = journal;
        services.scanning = [this] { return std::make_unique<FakeScan>(log, watcher_error, scanner_inputs); };
        services.spawn_watchdog = [this](AppHandle, std::shared_ptr<StartupState>) { log->add("watchdog"); };

        environment = default_setup_environment();
        environment.env = [this](const char* name) -> std::optional<std::string> {
            auto it = env.find(name);
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
        environment.processors = [] { return 6u; };
        environment.memory = [] { return std::optional<MemoryFigures>(); };
        environment.resource_dir = [this]() -> Result<std::string> { return dir.path() + "/resources"; };
        environment.exe_dir = [] { return std::optional<std::string>(); };
        environment.current_dir = [this] { return dir.path(); };
        environment.source_dir = "/src";
        environment.is_dir = [this](const std::string& p) { return existing_dirs.count(p) > 0; };
        environment.line = [this](const std::string& text) { log->add("stderr " + text); };
    }
    ~SetupRig() {
        app.events->detach();
        app.windows->detach();
    }

    Result<std::unique_ptr<AppState>> run() {
        AppStateInit init;
        init.data_dir = dir.path();
        init.load_roots = [this](const db::DataPaths&) -> Result<std::vector<RootSetting>> { return roots; };
        return run_setup_hook(app, std::move(init), services, environment);
    }
    std::vector<std::string> without(const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& l : log->lines())
            if (l.rfind(prefix, 0) != 0) out.push_back(l);
        return out;
    }
};

TEST(SetupHook, StartsEveryServiceInOrder) {
    SetupRig rig;
    rig.env["ORMELA_PERF_INTERACTIVE_WORKERS"] = "";
    rig.roots = {{"/photos/a", RootPolicy::Always}, {"/photos/b", RootPolicy::Excluded}};
    auto state = rig.run();
    ASSERT_TRUE(state.ok()) << state.error();
    EXPECT_EQ(rig.log->lines(),
              (std::vector<std::string>{"thumbnail workers 4 limit 4 video 2", "thumbnail writer with both databases",
                                        "thumbnail service", "governor workers 4 limit 4 interactive", "ffmpeg lookup",
                                        "faces", "auto-tags", "journal load", "channels", "watcher", "debouncer",
                                        "scanner", "scan always /photos/a", "send library-changed"}));
    AppState& s = **state;
    EXPECT_EQ(s.thumbnail_worker_count, 4u);
    EXPECT_EQ(s.worker_throttle->values.lock()->governor_limit, 4u);
    EXPECT_TRUE(s.worker_throttle->interactive_throttle_enabled);
    EXPECT_EQ(rig.governor_throttle.get(), s.worker_throttle.get()) << "the governor and the command share it";
    EXPECT_TRUE(s.governor_thread->lock()->joinable());
    EXPECT_TRUE(s.scanner_thread->lock()->joinable());
    EXPECT_TRUE(*s.scanner_sender_shared->lock());
    EXPECT_TRUE(*s.scanner_sender->lock());
    EXPECT_TRUE(s.accepting_work->load());
    EXPECT_TRUE(s.interactive_throttle_enabled);
    EXPECT_FALSE(s.bench);
    EXPECT_EQ(s.thumbnails.get(), rig.thumbs.get());
    EXPECT_EQ(s.faces.get(), rig.faces.get());
    EXPECT_EQ(s.faces.get(), rig.scanner_inputs->faces.get());
    EXPECT_EQ(s.import_pause_gate.get(), rig.scanner_inputs->import_pause_gate.get());
    EXPECT_EQ(s.options_state.get(), rig.scanner_inputs->options.get());
    EXPECT_EQ(&s.options, s.options_state.get());
    EXPECT_EQ(rig.faces->assets_dir, "faces");  // no candidate holds the models
    EXPECT_EQ(rig.tags->inputs.status_message, i18n::tr("autoTags.modelRequired"));
    EXPECT_EQ(rig.tags->inputs.last_interaction.get(), s.last_interaction.get());
    EXPECT_TRUE(s.last_interaction->lock()->has_value());
    EXPECT_EQ(shutdown_status_snapshot(s.shutdown->status).phase, ShutdownPhase::Idle);
    // The processor count left two free and no memory figure: the limit is the count.
    for (auto& t : {s.governor_thread, s.scanner_thread}) (void)t->lock()->join();
}

TEST(SetupHook, AFixedWorkerCountStartsNoGovernor) {
    SetupRig rig;
    rig.env["ORMELA_PERF_THUMB_WORKERS"] = "+3";
    rig.env["ORMELA_BENCH"] = "";
    rig.env["ORMELA_FACE_ASSETS_DIR"] = "/nowhere/faces";
    rig.ffmpeg = false;
    auto state = rig.run();
    ASSERT_TRUE(state.ok()) << state.error();
    auto lines = rig.log->lines();
    EXPECT_EQ(lines[0], "thumbnail workers 3 limit 3 video 2");
    for (const auto& l : lines) EXPECT_EQ(l.rfind("governor", 0), std::string::npos) << l;
    EXPECT_FALSE((*state)->governor_thread->lock()->joinable());
    EXPECT_TRUE((*state)->bench);
    EXPECT_EQ(rig.faces->assets_dir, "/nowhere/faces");
    int ffmpeg_lines = 0;
    for (const auto& l : lines)
        if (l == "stderr [thumbs] ffmpeg not found: HEIC and video thumbnails are skipped") ++ffmpeg_lines;
    EXPECT_EQ(ffmpeg_lines, 1);
    (void)(*state)->scanner_thread->lock()->join();
}

TEST(SetupHook, JournalIsReconciledWithTheRootsAndOnceScansQueued) {
    struct Case {
        const char* name;
        std::vector<std::string> journal;
        std::vector<RootSetting> roots;
        std::set<std::string> dirs;
        std::vector<std::string> want_sent;   // in order
        std::optional<std::string> rewritten;  // the "journal write" line, when one is expected
        std::set<std::string> want_pending;
        std::set<std::string> want_journal;
    };
    const std::vector<Case> cases = {
        {"no roots", {}, {}, {}, {"send library-changed"}, std::nullopt, {}, {}},
        {"once root still owed", {"/p/a/"}, {{"/p/a", RootPolicy::Once}}, {"/p/a"},
         {"scan once /p/a", "send library-changed"}, std::nullopt, {"/p/a"}, {"/p/a"}},
        {"disconnected drive stays journaled", {"/p/a"}, {{"/p/a", RootPolicy::Once}}, {},
         {"send library-changed"}, std::nullopt, {}, {"/p/a"}},
        {"removed root dropped", {"/p/a", "/p/gone"}, {{"/p/a", RootPolicy::Once}}, {"/p/a"},
         {"scan once /p/a", "send library-changed"}, "journal write /p/a", {"/p/a"}, {"/p/a"}},
        {"root now always: scanned as always only", {"/p/a"}, {{"/p/a", RootPolicy::Always}}, {"/p/a"},
         {"scan always /p/a", "send library-changed"}, "journal write", {}, {}},
        {"root now excluded", {"/p/a"}, {{"/p/a", RootPolicy::Excluded}}, {"/p/a"}, {"send library-changed"},
         "journal write", {}, {}},
        {"the later of two roots with one key decides", {"/p/a"},
         {{"/p/a", RootPolicy::Once}, {"/p/a/", RootPolicy::Excluded}}, {"/p/a"}, {"send library-changed"},
         "journal write", {}, {}},
        {"always roots first, in list order", {"/p/o"},
         {{"/p/o", RootPolicy::Once}, {"/p/z", RootPolicy::Always}, {"/p/b", RootPolicy::Always}}, {"/p/o"},
         {"scan always /p/z", "scan always /p/b", "scan once /p/o", "send library-changed"}, std::nullopt, {"/p/o"},
         {"/p/o"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetupRig rig;
        rig.journal->stored = c.journal;
        rig.roots = c.roots;
        rig.existing_dirs = c.dirs;
        auto state = rig.run();
        ASSERT_TRUE(state.ok()) << state.error();
        std::vector<std::string> sent, writes;
        for (const auto& l : rig.log->lines()) {
            if (l.rfind("scan ", 0) == 0 || l.rfind("send ", 0) == 0) sent.push_back(l);
            if (l.rfind("journal write", 0) == 0) writes.push_back(l);
        }
        EXPECT_EQ(sent, c.want_sent);
        EXPECT_EQ(writes, c.rewritten ? std::vector<std::string>{*c.rewritten} : std::vector<std::string>{});
        EXPECT_EQ(*(*state)->pending_once_scans->lock(), c.want_pending);
        EXPECT_EQ(*(*state)->once_journal->keys.lock(), c.want_journal);
        EXPECT_EQ((*state)->once_journal->path, rig.dir.path() + "/once-scans.json");
        (void)(*state)->scanner_thread->lock()->join();
        (void)(*state)->governor_thread->lock()->join();
    }
}

TEST(SetupHook, ACorruptJournalIsResetAndTheStartGoesOn) {
    SetupRig rig;
    rig.journal->load_error = JournalLoadError{JournalLoadError::Kind::Corrupt, "expected value at line 1 column 1"};
    auto state = rig.run();
    ASSERT_TRUE(state.ok()) << state.error();
    const std::string path = rig.dir.path() + "/once-scans.json";
    auto lines = rig.log->lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "stderr [startup] resetting unreadable one-time scan journal " + path +
                            ": expected value at line 1 column 1"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "journal write"), lines.end());
    EXPECT_TRUE((*state)->once_journal->keys.lock()->empty());
    (void)(*state)->scanner_thread->lock()->join();
    (void)(*state)->governor_thread->lock()->join();
}

TEST(SetupHook, AWatcherThatCannotBeCreatedIsAScanFailureAndTheStartGoesOn) {
    SetupRig rig;
    rig.watcher_error = "inotify watch limit reached";
    auto state = rig.run();
    ASSERT_TRUE(state.ok()) << state.error();
    const std::string message = i18n::tr("app.watch_start_failed", {{"error", "inotify watch limit reached"}});
    auto lines = rig.log->lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        R"(event scan-failure {"root":"","kind":"watch","message":")" + message + R"("})"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "stderr [watch] file watcher could not be created: inotify watch limit reached"),
              lines.end());
    EXPECT_EQ(rig.scanner_inputs->watcher_error, std::string("inotify watch limit reached"));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "debouncer"), lines.end());
    (void)(*state)->scanner_thread->lock()->join();
    (void)(*state)->governor_thread->lock()->join();
}

TEST(SetupHook, FailuresThatEndTheStart) {
    struct Case {
        const char* name;
        std::function<void(SetupRig&)> arrange;
        std::string error_prefix;
        std::string last_step;  // the last logged step before the failure
    };
    const std::vector<Case> cases = {
        {"library.db cannot be opened",
         [](SetupRig& r) { std::filesystem::create_directories(r.dir.path() + "/library.db"); }, "[library] ",
         "thumbnail workers 4 limit 4 video 2"},
        {"resource directory unknown",
         [](SetupRig& r) { r.environment.resource_dir = []() -> Result<std::string> { return err("no resources"); }; },
         "no resources", "faces"},
        {"journal unreadable",
         [](SetupRig& r) {
             r.journal->load_error = JournalLoadError{JournalLoadError::Kind::Unreadable, "Is a directory (os error 21)"};
         },
         "Is a directory (os error 21)", "journal load"},
        {"roots cannot be loaded", [](SetupRig&) {}, "roots broken", "scanner"},
        {"corrected journal cannot be written",
         [](SetupRig& r) {
             r.journal->stored = {"/gone"};
             r.journal->write_error = "disk full";
         },
         "disk full", "scanner"},
        {"scanner gone before the start-up scans",
         [](SetupRig& r) {
             r.journal->stored = {"/p/a"};
             r.roots = {{"/p/a", RootPolicy::Once}};
             r.existing_dirs = {"/p/a"};
         },
         "sending on a closed channel", "scanner"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetupRig rig;
        c.arrange(rig);
        Result<std::unique_ptr<AppState>> state = err(std::string("not run"));
        if (std::string(c.name) == "roots cannot be loaded") {
            AppStateInit init;
            init.data_dir = rig.dir.path();
            init.load_roots = [](const db::DataPaths&) -> Result<std::vector<RootSetting>> { return err("roots broken"); };
            state = run_setup_hook(rig.app, std::move(init), rig.services, rig.environment);
        } else if (std::string(c.name) == "scanner gone before the start-up scans") {
            auto scanning = rig.services.scanning;
            rig.services.scanning = [scanning] {
                auto s = scanning();
                static_cast<FakeScan&>(*s).closed->store(true);
                return s;
            };
            state = rig.run();
        } else {
            state = rig.run();
        }
        ASSERT_FALSE(state.ok());
        EXPECT_EQ(state.error().rfind(c.error_prefix, 0), 0u) << state.error();
        auto steps = rig.without("stderr ");
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.back(), c.last_step);
    }
}

}  // namespace
}  // namespace kestil::app
