// Starting, stopping and restarting face runs, the shutdown's refusals, option changes, and the
// status the page reads.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <system_error>

#include "analysis/faces/face_model_files.h"
#include "common/i18n.h"
#include "tests/analysis/faces/run_library.h"

namespace kestil::testing {
namespace {

using faces::FaceRunTools;
using AnalysisResult = faces::FaceResult<std::vector<faces::DetectedFace>>;

// Tools whose analysis waits until the test lets it go, and that count the engines made (one per run).
struct HeldRun {
    // release is declared before go because members are initialised in order and go takes its
    // future. go is shared since each analysis call waits on it; once release is set, later calls
    // pass straight through.
    std::promise<void> release;
    std::shared_future<void> go = release.get_future().share();
    std::promise<void> entered;
    // A promise can be fulfilled once, and a second set_value would throw; told lets the first
    // analysis alone signal entered.
    std::atomic<bool> told{false};
    std::atomic<int> engines{0};

    // The lambdas keep a pointer to this object, so it must outlive the run's threads; the tests
    // join them before it goes out of scope. The empty face list counts as a completed analysis,
    // so the photo still gets its face_scan row.
    FaceRunTools tools() {
        FaceRunTools t = faces::face_run_tools();
        auto create = t.create_engine;
        t.create_engine = [this, create](const faces::FaceModelPaths& p) {
            ++engines;
            return create(p);
        };
        t.analyze = [this](const std::string&, faces::FaceEngine&) -> AnalysisResult {
            if (!told.exchange(true)) entered.set_value();
            go.wait();
            return std::vector<faces::DetectedFace>{};
        };
        return t;
    }
};

struct ControlLibrary : RunLibrary {
    ControlLibrary() {
        write_photo("a.jpg");
        write_photo("b.jpg", "2021:05:07 07:08:09");
        scan_ok();
    }
};

TEST(FaceRunControl, ASecondStartDuringARunMakesOneMoreRunAfterIt) {
    ControlLibrary lib;
    HeldRun held;
    auto rt = lib.runtime(held.tools());
    ASSERT_TRUE(faces::start_face_scan(rt, true).ok());
    // Waiting until the analysis has begun makes sure that the second start meets an active run;
    // without it the outcome would depend on thread timing.
    held.entered.get_future().wait();
    ASSERT_TRUE(faces::start_face_scan(rt, true).ok()) << "succeeds without a second thread";
    EXPECT_TRUE(rt->run_requested.load());
    EXPECT_EQ(rt->run_threads.lock()->size(), 1u);
    held.release.set_value();
    RunLibrary::join_runs(rt);
    // Two engines mean two runs, made on the one thread seen above. The follow-up run leaves
    // face_scan at one row per photo, 2 in all.
    EXPECT_EQ(held.engines.load(), 2);
    EXPECT_FALSE(rt->run_requested.load());
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM face_scan"), 2);
}

TEST(FaceRunControl, StopEndsTheRunWithoutSavingAndKeepsRunsFromStartingByThemselves) {
    ControlLibrary lib;
    HeldRun held;
    auto rt = lib.runtime(held.tools());
    ASSERT_TRUE(faces::start_face_scan(rt, true).ok());
    held.entered.get_future().wait();
    rt->run_requested.store(true);  // as a scan that ended meanwhile asks
    faces::stop_face_scan(*rt);
    // Released only after the stop, so the analysis returns into a run already told to end, and
    // its result is dropped.
    held.release.set_value();
    RunLibrary::join_runs(rt);
    EXPECT_EQ(held.engines.load(), 1) << "no follow-up run after a stop";
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM face_scan"), 0) << "the photo under analysis stays pending";
    EXPECT_TRUE(rt->user_stopped.load());
    EXPECT_FALSE(faces::face_status_copy(*rt).running);
    const auto names = lib.events.names();
    // The last three events close the run; the subtraction needs at least three events in the
    // list.
    EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
              (std::vector<std::string>{"face-progress", "people-changed", "library-changed"}));

    // The user's start clears the stop again.
    ASSERT_TRUE(faces::start_face_scan(rt, true).ok());
    EXPECT_FALSE(rt->user_stopped.load());
    // release stays set, so this run does not block and saves both photos.
    RunLibrary::join_runs(rt);
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM face_scan"), 2);
}

TEST(FaceRunControl, RefusalsChangeNoFlag) {
    ControlLibrary lib;
    auto rt = lib.runtime();
    // Set beforehand so that a refused start which cleared the flag would be noticed.
    rt->user_stopped.store(true);
    auto off = faces::start_face_scan(rt, false);
    ASSERT_FALSE(off.ok());
    EXPECT_EQ(off.error(), i18n::tr("app.face_detection_disabled"));
    EXPECT_TRUE(rt->user_stopped.load());
    EXPECT_FALSE(rt->run_requested.load());

    // From here on the runtime is shutting down, and both the user's start and the direct start
    // refuse with the same text.
    faces::request_face_stop(*rt);
    const std::string shutting = i18n::tr("app.face_run_failed", {{"error", "application is shutting down"}});
    auto during = faces::start_face_scan(rt, true);
    ASSERT_FALSE(during.ok());
    EXPECT_EQ(during.error(), shutting);
    EXPECT_FALSE(rt->run_requested.load());
    auto direct = faces::start_face_scan_run(rt);
    ASSERT_FALSE(direct.ok());
    EXPECT_EQ(direct.error(), shutting);
    EXPECT_FALSE(rt->run_active.load());
    faces::stop_face_scan(*rt);  // still answers
    EXPECT_TRUE(faces::take_run_threads(*rt).ok());

    // A second runtime is needed, since the first already refuses because of its shutdown.
    auto poisoned = lib.runtime();
    poisoned->run_control.poison();
    auto r = faces::start_face_scan_run(poisoned);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), i18n::tr("app.face_lock_unavailable"));
    faces::request_face_stop(*poisoned);
    EXPECT_TRUE(poisoned->shutting_down.load()) << "the shutdown signal passes a poisoned lock";
}

TEST(FaceRunControl, TheShutdownStopsTheRunAndWaitsForItsThread) {
    ControlLibrary lib;
    HeldRun held;
    auto rt = lib.runtime(held.tools());
    ASSERT_TRUE(faces::start_face_scan(rt, true).ok());
    held.entered.get_future().wait();
    faces::request_face_stop(*rt);
    // take_run_threads hands the threads to the caller, who joins them. The release has to precede
    // that join, or the analysis would keep waiting and the join with it.
    auto threads = faces::take_run_threads(*rt);
    ASSERT_TRUE(threads.ok());
    ASSERT_EQ(threads->size(), 1u);
    held.release.set_value();
    EXPECT_TRUE(threads->front().join().ok());
    EXPECT_FALSE(rt->run_active.load());
    EXPECT_EQ(held.engines.load(), 1);
}

TEST(FaceRunControl, ARefusedThreadLeavesNothingMarkedRunning) {
    ControlLibrary lib;
    FaceRunTools tools = faces::face_run_tools();
    tools.spawn = [](std::function<void()>) -> ServiceThread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no thread");
    };
    auto rt = lib.runtime(tools);
    auto r = faces::start_face_scan(rt, true);
    ASSERT_FALSE(r.ok());
    // What a system_error adds to its own text depends on the platform, so only the fixed start of
    // the message is compared.
    EXPECT_EQ(r.error().rfind(i18n::tr("app.face_run_failed", {{"error", ""}}), 0), 0u) << r.error();
    EXPECT_FALSE(rt->run_active.load());
    const auto status = faces::face_status_copy(*rt);
    EXPECT_FALSE(status.running);
    ASSERT_TRUE(status.error);
    EXPECT_EQ(status.error->text(), r.error());
}

TEST(FaceRunControl, OptionChangesApplyToTheNextPhotoAndSwitchRuns) {
    ControlLibrary lib;
    HeldRun held;
    // The four options are detection on, suggestions on, group threshold and suggestion threshold,
    // in that order, as the checks below show.
    auto rt = lib.runtime(held.tools(), {true, true, 75, 85});
    faces::apply_face_options(rt, {true, false, 100, 0});
    EXPECT_EQ(rt->group_threshold.load(), 100);
    EXPECT_EQ(rt->suggestion_threshold.load(), 0);
    EXPECT_FALSE(rt->suggestions_enabled.load());
    EXPECT_FALSE(rt->run_active.load()) << "on before and on now: no run";

    // Switching off sets both stop flags even though no run is active.
    faces::apply_face_options(rt, {false, true, 75, 85});
    EXPECT_TRUE(rt->user_stopped.load());
    EXPECT_TRUE(rt->stop_requested.load());
    EXPECT_FALSE(rt->run_active.load());

    faces::apply_face_options(rt, {true, true, 75, 85});  // off to on starts a run
    EXPECT_FALSE(rt->user_stopped.load());
    held.entered.get_future().wait();
    EXPECT_TRUE(rt->run_active.load());
    // Switched off while the analysis is held: the run ends without saving and without a second
    // engine.
    faces::apply_face_options(rt, {false, true, 75, 85});  // and off again stops it
    held.release.set_value();
    RunLibrary::join_runs(rt);
    EXPECT_EQ(held.engines.load(), 1);
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM face_scan"), 0);
}

TEST(FaceStatus, TheJsonOfAFreshStatus) {
    // The whole string is compared, so key order counts, and unset values appear as null instead
    // of being left out.
    EXPECT_EQ(faces::face_status_json({}),
              R"({"available":false,"running":false,"processed":0,"total":0,"detected":0,"failed":0,"error":null,)"
              R"("provider":null,"waiting":null,"unavailable":null})");
    // 4294967295 is the largest unsigned 32-bit number, so the counts must be written as unsigned.
    faces::FaceStatus s{true, true, 3, 4294967295u, 7, 2, i18n::LocalText("bad"), "CPU", "thumbnails", std::nullopt};
    EXPECT_EQ(faces::face_status_json(s),
              R"({"available":true,"running":true,"processed":3,"total":4294967295,"detected":7,"failed":2,"error":"bad",)"
              R"("provider":"CPU","waiting":"thumbnails","unavailable":null})");
    // The two file names come from the JSON writer; the struct is given just a reason, a folder
    // and a detail.
    s.unavailable = faces::FaceUnavailable{faces::kModelsUnusable, "/r/faces", i18n::LocalText("damaged")};
    EXPECT_NE(faces::face_status_json(s).find(
                  R"("unavailable":{"reason":"models_unusable","folder":"/r/faces","files":["face_detection_yunet_2023mar.onnx",)"
                  R"("face_recognition_sface_2021dec.onnx"],"detail":"damaged"}})"),
              std::string::npos);
    // 4294967290 + 10 would wrap round to 4 in 32 bits; the sum stops at the maximum instead.
    EXPECT_EQ(faces::saturating_add(4294967290u, 10), 4294967295u);
}

// Texts of the status are put into words when the status is sent, in the language of that moment.
TEST(FaceStatus, ErrorsFollowTheLanguageOfTheMoment) {
    // The locale belongs to the process, so the previous code is copied and set again at the end
    // for the tests that follow.
    const auto before = std::string(i18n::process_locale_code());
    faces::FaceStatus s;
    // The inner message is itself a LocalText argument, so both levels are translated when the
    // status is written, not when the error is stored.
    s.error = i18n::LocalText::of(
        "app.face_run_failed",
        {{"error", i18n::LocalText::of("face.runtime_file_missing", {{"path", "/r/faces/x.onnx"}})}});
    for (const char* code : {"ja", "en"}) {
        ASSERT_TRUE(i18n::set_locale(code).ok());
        const auto inner = i18n::tr("face.runtime_file_missing", {{"path", "/r/faces/x.onnx"}});
        // Dumping the expected text as JSON gives it the same quoting and escaping as in the
        // status.
        EXPECT_NE(faces::face_status_json(s).find(nlohmann::json(i18n::tr("app.face_run_failed", {{"error", inner}})).dump()),
                  std::string::npos)
            << code << ": " << faces::face_status_json(s);
    }
    ASSERT_TRUE(i18n::set_locale(before).ok());
}

TEST(FaceStatus, AvailableOnlyWithBothModelsLoadedAndCountsFromTheLibrary) {
    ControlLibrary lib;
    auto rt = lib.runtime();
    // No run has happened, so the total of 2 is counted from the library and provider is still
    // unset.
    auto s = faces::face_status_now(*rt);
    EXPECT_TRUE(s.available);
    EXPECT_EQ(s.error, std::nullopt);
    EXPECT_EQ(s.provider, std::nullopt);
    EXPECT_EQ(s.total, 2u);
    EXPECT_EQ(s.processed, 0u);

    EXPECT_EQ(s.unavailable, std::nullopt);

    // Models missing: unavailable, saying where they belong, and no error unless a run left one.
    TempDir empty;
    auto init = lib.init();
    init.assets_dir = empty.path();
    auto missing = std::make_shared<faces::FaceRuntime>(std::move(init));
    s = faces::face_status_now(*missing);
    EXPECT_FALSE(s.available);
    EXPECT_EQ(s.error, std::nullopt);
    EXPECT_EQ(s.unavailable, (faces::FaceUnavailable{faces::kModelsMissing, empty.path(), std::nullopt}));
    faces::update_face_status(*missing, [](faces::FaceStatus& st) { st.error = i18n::LocalText("the run's error"); });
    EXPECT_EQ(faces::face_status_now(*missing).error, i18n::LocalText("the run's error"));

    // Files present but refused when loaded: unavailable, with the load's failure as the reason.
    FaceRunTools tools = faces::face_run_tools();
    // Only the check is replaced; the model files are in place, so the reason is kModelsUnusable
    // and not kModelsMissing.
    tools.check_models = [](const faces::FaceModelPaths&) -> Result<void, faces::FaceError> {
        return faces::face_err(faces::FaceError::other("the model is damaged"));
    };
    auto damaged = lib.runtime(tools);
    s = faces::face_status_now(*damaged);
    EXPECT_FALSE(s.available);
    EXPECT_EQ(s.error, std::nullopt);
    ASSERT_TRUE(s.unavailable);
    EXPECT_EQ(s.unavailable->reason, faces::kModelsUnusable);
    EXPECT_EQ(s.unavailable->detail, i18n::LocalText("the model is damaged"));

    // A library that cannot be read keeps the run's own counts.
    auto init2 = lib.init();
    // The database path lies in a folder that does not exist, so it cannot be opened and the total
    // of 9 set below is kept.
    init2.library_db = empty.file("nothing/library.db");
    auto unreadable = std::make_shared<faces::FaceRuntime>(std::move(init2));
    faces::update_face_status(*unreadable, [](faces::FaceStatus& st) { st.total = 9; });
    EXPECT_EQ(faces::face_status_now(*unreadable).total, 9u);

    // A poisoned status lock reads as the empty status.
    rt->status.poison();
    EXPECT_FALSE(faces::face_status_now(*rt).running);
}

}  // namespace
}  // namespace kestil::testing
