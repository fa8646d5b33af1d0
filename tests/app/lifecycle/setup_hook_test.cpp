// The set-up hook with fake services: the order of its steps, what it hands on, the
// journal reconciliation and start-up scans (the real journal, on real folders), and the
// failures that end or do not end the start.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "app/lifecycle/setup_hook.h"
#include "common/i18n.h"
#include "indexer/scan/once_scan_journal.h"
#include "tests/app/lifecycle/lifecycle_fakes.h"
#include "tests/support/temp_dir.h"
#include "userdata/sidecar/atomic_write.h"

namespace kestil::app {
namespace {

using testing::FakeAutoTags;
using testing::FakeFaces;
using testing::FakeScanning;
using testing::FakeShell;
using testing::FakeThumbnails;
using testing::Log;

// Drives the set-up hook with recording fakes and judges it by one shared log, the state it
// returns and the files it leaves in a temporary folder. A test fills a SetupRig with environment
// values, roots and perhaps a journal file, then calls run(), which passes them to run_setup_hook.
// The scanner runs on its own thread, so a test that checks its messages first waits for the
// closing library-changed line. After a successful start, stop_threads must end the scanner and
// governor threads; a failed start returns no state to do that through.
std::string read_file(const std::string& path) {
    // A file that cannot be opened reads as an empty string, so the failure cases can compare a
    // journal that never existed before and after the run.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces any earlier content. The temporary stream closes at the end of the statement, so the
// bytes are in place before the hook reads them, and binary mode keeps them equal to the string
// for later comparison.
void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The fake scanner ends on Stop; the state holds senders, so it would never see the last one go.
void stop_threads(AppState& s) {
    (void)s.scanner_sender_shared->lock()->send(scan::Stop{});
    (void)s.scanner_thread->lock()->join();
    (void)s.governor_thread->lock()->join();
}

// The service and environment lambdas capture `this`, so a rig must stay where it was built and
// outlive the state that run() returns. `log` is declared before the fakes because their
// initialisers copy it.
struct SetupRig {
    kestil::testing::TempDir dir;
    std::shared_ptr<Log> log = std::make_shared<Log>();
    FakeShell shell{log};
    AppHandle app;
    std::shared_ptr<FakeThumbnails> thumbs = std::make_shared<FakeThumbnails>(log);
    std::shared_ptr<FakeFaces> faces = std::make_shared<FakeFaces>(log);
    std::shared_ptr<FakeAutoTags> tags = std::make_shared<FakeAutoTags>(log);
    FakeScanning scanning{log};
    // Presence and value are separate: a name that is not in the map reads as unset, while a name
    // mapped to "" counts as set. Several tests switch a flag on with an empty value.
    std::map<std::string, std::string> env;
    std::vector<RootSetting> roots;
    RootsLoader load_roots;  // empty: `roots`
    bool ffmpeg = true;
    std::shared_ptr<thumbs::WorkerThrottle> governor_throttle;  // what the governor was handed
    LifecycleServices services;
    SetupEnvironment environment;

    // Attaches the shell and fills in each service before run() is called. Tests may still change
    // fields such as `env`, `roots`, `ffmpeg` or a single environment function afterwards, because
    // the lambdas look at the members when they are called.
    SetupRig() {
        (void)i18n::set_locale("en");
        thumbs->self = thumbs;
        app.events->attach(&shell);
        app.windows->attach(&shell);
        // The hook receives sole ownership of a starter, but the test must keep hold of the fake
        // to compare pointers later. Each call therefore returns a new forwarding object that
        // shares `thumbs`.
        services.thumbnails = [this] {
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
            f->t = thumbs;
            return f;
        };
        // Keeps the throttle it was handed so that a test can compare it with the one in the
        // state. The returned thread does nothing, yet stays joinable until joined, which is how
        // the tests tell a started governor from none.
        services.start_governor = [this](GovernorInputs in) {
            governor_throttle = in.throttle;
            log->add("governor workers " + std::to_string(in.worker_count) + " limit " +
                     std::to_string(in.initial_limit) + (in.interactive_workers_env ? " interactive" : ""));
            return ServiceThread([] {});
        };
        // Logs before it answers, so the lookup shows up as a step whether or not ffmpeg is found.
        services.locate_ffmpeg = [this]() -> std::optional<std::string> {
            log->add("ffmpeg lookup");
            if (ffmpeg) return std::string("/usr/bin/ffmpeg");
            return std::nullopt;
        };
        // Records the folder the hook chose for the models and returns the shared fake, so both
        // the choice and the identity of the object can be checked.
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
        services.start_scanning = scanning.starter();
        // The full start's expected log has no "watchdog" line, so a watchdog spawned there would
        // break that exact comparison.
        services.spawn_watchdog = [this](AppHandle, std::shared_ptr<StartupState>) { log->add("watchdog"); };

        // The defaults must come first, since this assignment replaces the whole object. A field
        // that is not set below keeps its default.
        environment = default_setup_environment();
        environment.env = [this](const char* name) -> std::optional<std::string> {
            auto it = env.find(name);
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
        // Six processors and no memory figure make the worker count the same on every machine: 6
        // less the two left free gives the 4 workers and limit 4 seen in the logs.
        environment.processors = [] { return 6u; };
        environment.memory = [] { return std::optional<MemoryFigures>(); };
        // This folder is not created by the rig, so the search for models finds nothing in it.
        environment.resource_dir = [this]() -> Result<std::string> { return dir.path() + "/resources"; };
        environment.exe_dir = [] { return std::optional<std::string>(); };
        environment.current_dir = [this] { return dir.path(); };
        environment.source_dir = "/src";
        // The "stderr " prefix separates diagnostics from service steps; without("stderr ") relies
        // on it to find the last step before a failure.
        environment.line = [this](const std::string& text) { log->add("stderr " + text); };
    }
    // The handle's events and windows were given a pointer to the rig's own shell. Detaching here,
    // before the members are destroyed, keeps them from reaching a shell that no longer exists.
    ~SetupRig() {
        app.events->detach();
        app.windows->detach();
    }

    // Only the data folder and the roots loader are supplied. The fallback loader reads `roots`
    // when the hook calls it, while a loader set by the test replaces it entirely, which is how a
    // load failure is produced.
    Result<std::unique_ptr<AppState>, SetupFailure> run() {
        AppStateInit init;
        init.data_dir = dir.path();
        init.load_roots = load_roots ? load_roots
                                     : [this](const DataPaths&) -> Result<std::vector<RootSetting>> { return roots; };
        return run_setup_hook(app, std::move(init), services, environment);
    }
    std::string journal_file() const { return scan::once_scan_journal_path(dir.path()); }
    // Looks for the prefix at position 0 only, so a line that merely contains the text further on
    // is kept.
    std::vector<std::string> without(const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& l : log->lines())
            if (l.rfind(prefix, 0) != 0) out.push_back(l);
        return out;
    }
};

// The whole log is compared, so it also proves what does not happen: the excluded /photos/b gets
// no scan message, and finding ffmpeg leaves no diagnostic line.
TEST(SetupHook, StartsEveryServiceInOrder) {
    SetupRig rig;
    // An empty value is enough to switch this on; it appears as " interactive" in the governor
    // line and as a flag in the state.
    rig.env["ORMELA_PERF_INTERACTIVE_WORKERS"] = "";
    rig.roots = {{"/photos/a", RootPolicy::Always}, {"/photos/b", RootPolicy::Excluded}};
    rig.env["ORMELA_PERF_STAGE_TIMING"] = "";
    auto state = rig.run();
    ASSERT_TRUE(state.ok()) << state.error();
    // The start-up scans reach the scanner through the channel: always roots, then the signal.
    ASSERT_TRUE(rig.log->wait_for_line("scanner got library-changed"));
    // Safe to compare only after the wait above, because the scanner's lines are written by
    // another thread and could still be missing.
    EXPECT_EQ(rig.log->lines(),
              (std::vector<std::string>{"thumbnail workers 4 limit 4 video 2", "thumbnail writer with both databases",
                                        "thumbnail service", "governor workers 4 limit 4 interactive", "ffmpeg lookup",
                                        "faces", "auto-tags", "scanning started", "scanner got scan /photos/a always",
                                        "scanner got library-changed"}));
    AppState& s = **state;
    EXPECT_EQ(s.thumbnail_worker_count, 4u);
    EXPECT_EQ(s.worker_throttle->values.lock()->governor_limit, 4u);
    EXPECT_TRUE(s.worker_throttle->interactive_throttle_enabled);
    EXPECT_EQ(rig.governor_throttle.get(), s.worker_throttle.get()) << "the governor and the command share it";
    EXPECT_TRUE(s.governor_thread->lock()->joinable());
    EXPECT_TRUE(s.scanner_thread->lock()->joinable());
    EXPECT_TRUE(s.scanner_sender_shared->lock()->valid());
    EXPECT_TRUE(s.scanner_sender->lock()->valid());
    EXPECT_TRUE(s.scan_watching);
    EXPECT_TRUE(s.request_scans);  // set_app_options' rescans reach the scanner
    EXPECT_TRUE(s.accepting_work->load());
    EXPECT_TRUE(s.interactive_throttle_enabled);
    EXPECT_FALSE(s.bench);
    EXPECT_EQ(s.thumbnails.get(), rig.thumbs.get());
    EXPECT_EQ(s.faces.get(), rig.faces.get());
    // These checks compare addresses, not values. The scanner and the state have to work on the
    // same objects, otherwise a pause, a changed option or a queued scan on one side would not be
    // seen by the other.
    EXPECT_EQ(s.faces.get(), rig.scanning.faces.get());
    EXPECT_EQ(s.import_pause_gate.get(), rig.scanning.gate.get());
    EXPECT_EQ(s.scan_running.get(), rig.scanning.scan_running.get());
    EXPECT_EQ(s.options_state.get(), rig.scanning.options.get());
    EXPECT_EQ(s.scan_requests.get(), rig.scanning.scan_requests.get());
    EXPECT_EQ(s.scan_requests->journal.path, rig.journal_file());
    EXPECT_TRUE(rig.scanning.stage_timing);
    // `options` has the same address as the shared options object, so a change through either name
    // is seen through the other.
    EXPECT_EQ(&s.options, s.options_state.get());
    // No candidate holds the models: the first one, where they are to be put.
    EXPECT_EQ(rig.faces->assets_dir, rig.dir.path() + "/resources/faces");
    EXPECT_EQ(rig.tags->inputs.status_message, i18n::tr("autoTags.modelRequired"));
    EXPECT_EQ(rig.tags->inputs.last_interaction.get(), s.last_interaction.get());
    // The time of the last interaction is already filled in by the start, before any user action.
    EXPECT_TRUE(s.last_interaction->lock()->has_value());
    EXPECT_EQ(shutdown_status_snapshot(s.shutdown->status).phase, ShutdownPhase::Idle);
    // set_app_options' rescans go through the same scan requests to the scanner.
    s.request_scans({{"/photos/a", RootPolicy::Always}, {"/photos/c", RootPolicy::Always}});
    ASSERT_TRUE(rig.log->wait_for_line("scanner got scan /photos/c always"));
    // /photos/c was sent after /photos/a, so once it has arrived both have. The count of 2 is one
    // scan from the start-up and one from this request.
    auto lines = rig.log->lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "scanner got scan /photos/a always"), 2);
    // The processor count left two free and no memory figure: the limit is the count.
    stop_threads(s);
}

// A worker count given through the environment replaces the computed one and leaves nothing to
// govern: the governor's slot holds no joinable thread and no line begins with "governor".
TEST(SetupHook, AFixedWorkerCountStartsNoGovernor) {
    SetupRig rig;
    // The leading plus sign is accepted, so "+3" gives 3 workers and a limit of 3, while the video
    // count stays at 2 as in the computed case.
    rig.env["ORMELA_PERF_THUMB_WORKERS"] = "+3";
    rig.env["ORMELA_BENCH"] = "";
    // A folder named here is used as it stands, even though it does not exist, instead of the
    // candidate under the resource folder.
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
    // Counted rather than just searched for, because the notice must appear once per start and not
    // once per worker.
    int ffmpeg_lines = 0;
    for (const auto& l : lines)
        if (l == "stderr [thumbs] ffmpeg not found: HEIC and video thumbnails are skipped") ++ffmpeg_lines;
    EXPECT_EQ(ffmpeg_lines, 1);
    EXPECT_FALSE(rig.scanning.stage_timing);
    stop_threads(**state);
}

// Each row sets up a journal, a list of roots and the folders that exist, then checks the messages
// sent, the file on disk and the two sets kept in memory. Once roots are scanned only if journaled
// and present on disk; always roots are sent even when their folder is missing, as /p/z and /p/b
// show.
TEST(SetupHook, JournalIsReconciledWithTheRootsAndOnceScansQueued) {
    // Paths below the rig's folder: "/p/a" stands for <tmp>/p/a, which exists when listed in `dirs`.
    struct Case {
        const char* name;
        std::vector<std::string> journal;  // the file's roots as written (no file when empty)
        std::vector<RootSetting> roots;
        std::set<std::string> dirs;
        std::vector<std::string> want_sent;  // in order
        // The file's roots after the start; none: the file is left as it was, byte for byte.
        // An empty list: the file is gone (an empty journal is no file).
        std::optional<std::vector<std::string>> rewritten;
        // Pending holds the once scans actually queued in this start, the journal those still
        // owed. They differ for the disconnected drive: /p/a stays in the journal, but nothing is
        // pending because no scan was sent.
        std::set<std::string> want_pending;
        std::set<std::string> want_journal;
    };
    // The second row writes "/p/a/" and configures "/p/a". Both have the same key, so the scan is
    // owed and the file is not rewritten, although its text differs from the key.
    const std::vector<Case> cases = {
        {"no roots", {}, {}, {}, {"library-changed"}, std::nullopt, {}, {}},
        {"once root still owed", {"/p/a/"}, {{"/p/a", RootPolicy::Once}}, {"/p/a"},
         {"scan /p/a once", "library-changed"}, std::nullopt, {"/p/a"}, {"/p/a"}},
        {"disconnected drive stays journaled", {"/p/a"}, {{"/p/a", RootPolicy::Once}}, {},
         {"library-changed"}, std::nullopt, {}, {"/p/a"}},
        {"removed root dropped", {"/p/a", "/p/gone"}, {{"/p/a", RootPolicy::Once}}, {"/p/a"},
         {"scan /p/a once", "library-changed"}, std::vector<std::string>{"/p/a"}, {"/p/a"}, {"/p/a"}},
        {"root now always: scanned as always only", {"/p/a"}, {{"/p/a", RootPolicy::Always}}, {"/p/a"},
         {"scan /p/a always", "library-changed"}, std::vector<std::string>{}, {}, {}},
        {"root now excluded", {"/p/a"}, {{"/p/a", RootPolicy::Excluded}}, {"/p/a"}, {"library-changed"},
         std::vector<std::string>{}, {}, {}},
        {"the later of two roots with one key decides", {"/p/a"},
         {{"/p/a", RootPolicy::Once}, {"/p/a/", RootPolicy::Excluded}}, {"/p/a"}, {"library-changed"},
         std::vector<std::string>{}, {}, {}},
        {"always roots first, in list order", {"/p/o"},
         {{"/p/o", RootPolicy::Once}, {"/p/z", RootPolicy::Always}, {"/p/b", RootPolicy::Always}}, {"/p/o"},
         {"scan /p/z always", "scan /p/b always", "scan /p/o once", "library-changed"}, std::nullopt, {"/p/o"},
         {"/p/o"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetupRig rig;
        // The tree sits in its own subfolder, apart from the journal and databases that live
        // directly in the data folder.
        const std::string base = rig.dir.path() + "/tree";
        auto at = [&](const std::string& p) { return base + p; };
        auto keys_at = [&](const std::set<std::string>& keys) {
            std::set<std::string> out;
            for (const auto& k : keys) out.insert(at(k));
            return out;
        };
        // Cuts the temporary folder out of the scanner's lines so that they match the table: "scan
        // <tmp>/tree/p/a once" is logged as "scan /p/a once". `base` is captured by value because
        // the rig, declared earlier, outlives the local string.
        rig.scanning.show_path = [base](std::string text) {
            for (auto at = text.find(base); at != std::string::npos; at = text.find(base)) text.erase(at, base.size());
            return text;
        };
        // Keeps the exact text put on disk; it stays empty when the row has no journal.
        std::string written;
        if (!c.journal.empty()) {
            nlohmann::json list = nlohmann::json::array();
            for (const auto& k : c.journal) list.push_back(at(k));
            written = nlohmann::json{{"version", 1}, {"roots", list}}.dump();
            write_file(rig.journal_file(), written);
        }
        for (const auto& r : c.roots) rig.roots.push_back({at(r.path), r.policy});
        // A root left out of `dirs` has no folder, which stands for a drive that is not connected.
        for (const auto& d : c.dirs) std::filesystem::create_directories(at(d));
        auto state = rig.run();
        ASSERT_TRUE(state.ok()) << state.error();
        ASSERT_TRUE(rig.log->wait_for_line("scanner got library-changed"));
        std::vector<std::string> sent;
        for (const auto& l : rig.log->lines())
            if (l.rfind("scanner got ", 0) == 0) sent.push_back(l.substr(std::string("scanner got ").size()));
        EXPECT_EQ(sent, c.want_sent);
        // Three outcomes are told apart: no value means the file is untouched, or still absent if
        // there was none; an empty list means it was removed; a filled list means it was rewritten
        // with those roots.
        if (!c.rewritten) {
            EXPECT_EQ(std::filesystem::exists(rig.journal_file()), !c.journal.empty());
            if (!c.journal.empty()) {
                // Comparing bytes rather than parsed roots also catches a needless rewrite that
                // only tidied the paths, such as "/p/a/" turned into "/p/a".
                EXPECT_EQ(read_file(rig.journal_file()), written);
            }
        } else if (c.rewritten->empty()) {
            EXPECT_FALSE(std::filesystem::exists(rig.journal_file()));
        } else {
            // Read back through the journal's own parser and compared as a set, so the order of
            // the roots in the file does not matter.
            auto on_disk = scan::parse_once_scan_journal(read_file(rig.journal_file()));
            ASSERT_TRUE(on_disk.ok()) << on_disk.error();
            std::set<std::string> want;
            for (const auto& k : *c.rewritten) want.insert(at(k));
            EXPECT_EQ(*on_disk, want);
        }
        EXPECT_EQ(*(*state)->scan_requests->pending_once_scans.lock(), keys_at(c.want_pending));
        EXPECT_EQ(*(*state)->scan_requests->journal.keys.lock(), keys_at(c.want_journal));
        // Spells the file name out. journal_file() asks the same function as the code under test,
        // so on its own it would not notice a changed name, which would orphan existing journals.
        EXPECT_EQ((*state)->scan_requests->journal.path, rig.dir.path() + "/once-scans.json");
        stop_threads(**state);
    }
}

// Derived state never stops the start: a corrupt file is kept aside, an unreadable one is
// left alone, and the journal starts empty either way, with a "[startup] " line.
TEST(SetupHook, ACorruptOrUnreadableJournalIsResetAndTheStartGoesOn) {
    {
        SetupRig rig;
        // JSON cut off after the first member, as an interrupted write might leave it.
        write_file(rig.journal_file(), "{\"version\":1,");
        auto state = rig.run();
        ASSERT_TRUE(state.ok()) << state.error();
        auto lines = rig.log->lines();
        auto reset = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.rfind("stderr [startup] one-time scan journal reset (not valid JSON)", 0) == 0;
        });
        EXPECT_NE(reset, lines.end());
        EXPECT_EQ(read_file(rig.journal_file() + ".corrupt"), "{\"version\":1,");  // the bytes are kept
        // The damaged file no longer has the journal's name, so the next start does not stumble
        // over it again.
        EXPECT_FALSE(std::filesystem::exists(rig.journal_file()));
        EXPECT_TRUE((*state)->scan_requests->journal.keys.lock()->empty());
        stop_threads(**state);
    }
    {
        SetupRig rig;
        // A folder in the journal's place exists but cannot be read as a file, which takes the
        // unreadable path instead of the corrupt one.
        std::filesystem::create_directories(rig.journal_file());  // cannot be read as a file
        auto state = rig.run();
        ASSERT_TRUE(state.ok()) << state.error();
        auto lines = rig.log->lines();
        auto unreadable = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.rfind("stderr [startup] one-time scan journal unreadable", 0) == 0;
        });
        EXPECT_NE(unreadable, lines.end());
        EXPECT_TRUE((*state)->scan_requests->journal.keys.lock()->empty());
        // Proves that the start went past the journal and reached the scanning service.
        EXPECT_NE(std::find(lines.begin(), lines.end(), "scanning started"), lines.end());
        stop_threads(**state);
    }
}

// Each row breaks one thing and checks both texts of the failure, how far the start got, and that
// the journal is unchanged. `line` is the diagnostic text, matched by its beginning; `message` is
// what the user is shown, matched in full.
TEST(SetupHook, FailuresThatEndTheStart) {
    struct Case {
        const char* name;
        std::function<void(SetupRig&)> arrange;
        std::string error_prefix;
        std::string last_step;  // the last logged step before the failure
        // What a desktop user is shown (empty: the start failure text around the line).
        std::function<std::string(SetupRig&)> shown = nullptr;
    };
    // Declared outside the table so that the override made by one row's lambda lasts through
    // run(). The loop drops it straight afterwards, so it does not affect the rows that follow.
    std::unique_ptr<sidecar::ScopedTempPathForTesting> unwritable;
    const std::vector<Case> cases = {
        {"library.db cannot be opened",
         [](SetupRig& r) { std::filesystem::create_directories(r.dir.path() + "/library.db"); }, "[library] ",
         "thumbnail workers 4 limit 4 video 2",
         [](SetupRig& r) {
             return i18n::tr("app.database_open_failed",
                             {{"path", r.dir.path() + "/library.db"}, {"reason", "unable to open database file"}});
         }},
        {"library.db made by a newer version",
         [](SetupRig& r) {
             // Creates a valid database whose schema number, 99, is higher than this build
             // accepts. The file opens, so the refusal comes from the version check and not from
             // SQLite failing to open it.
             auto c = db::Connection::open(r.dir.path() + "/library.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
             ASSERT_TRUE(c->exec("PRAGMA user_version = 99;").ok());
         },
         "[library] ", "thumbnail workers 4 limit 4 video 2",
         [](SetupRig& r) {
             return i18n::tr("app.database_open_failed",
                             {{"path", r.dir.path() + "/library.db"}, {"reason", i18n::tr("app.database_newer")}});
         }},
        {"resource directory unknown",
         [](SetupRig& r) { r.environment.resource_dir = []() -> Result<std::string> { return err("no resources"); }; },
         "no resources", "faces"},
        {"roots cannot be loaded",
         [](SetupRig& r) {
             r.load_roots = [](const DataPaths&) -> Result<std::vector<RootSetting>> { return err("roots broken"); };
         },
         "roots broken", "scanning started"},
        {"corrected journal cannot be written",
         [&](SetupRig& r) {
             // The journal names a root that is not configured, so the hook has to write a
             // corrected file. With matching roots there would be nothing to write and the failure
             // would not occur.
             const std::string a = r.dir.path() + "/p/a";
             std::filesystem::create_directories(a);
             write_file(r.journal_file(), R"({"version":1,"roots":[")" + a + R"(",")" + r.dir.path() + R"(/p/gone"]})");
             r.roots = {{a, RootPolicy::Once}};
             // The rewrite's temporary file cannot be created.
             unwritable = std::make_unique<sidecar::ScopedTempPathForTesting>(
                 [dir = r.dir.path()](const std::string&) { return dir + "/missing/journal.tmp"; });
         },
         "could not create", "scanning started"},
        {"scanner gone before the start-up scans",
         [](SetupRig& r) {
             // Here the journal already agrees with the roots, so no rewrite is needed and the
             // first thing to fail is sending the owed scan.
             const std::string a = r.dir.path() + "/p/a";
             std::filesystem::create_directories(a);
             write_file(r.journal_file(), R"({"version":1,"roots":[")" + a + R"("]})");
             r.roots = {{a, RootPolicy::Once}};
             r.scanning.refuse_messages = true;
         },
         "sending on a closed channel", "scanning started"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetupRig rig;
        c.arrange(rig);
        // Taken after arrange, which may write the journal, and before the run, so that the last
        // check sees only what the hook did.
        const std::string journal_before = read_file(rig.journal_file());
        auto state = rig.run();
        unwritable.reset();
        ASSERT_FALSE(state.ok());
        EXPECT_EQ(state.error().line.rfind(c.error_prefix, 0), 0u) << state.error();
        // Rows without their own text expect the general start failure message with the diagnostic
        // line inside it.
        const std::string shown =
            c.shown ? c.shown(rig) : i18n::tr("app.start_failed", {{"error", state.error().line}});
        EXPECT_EQ(state.error().message, shown);
        // Diagnostics are removed first, so the last remaining line is the last service step that
        // was reached.
        auto steps = rig.without("stderr ");
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.back(), c.last_step);
        EXPECT_EQ(read_file(rig.journal_file()), journal_before);  // a failed start rewrites nothing
    }
}

}  // namespace
}  // namespace kestil::app
