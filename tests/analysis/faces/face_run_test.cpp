// The face run over a scanned library of painted photos with the stand-in models: faces found and
// grouped into people, failures recorded by kind, sidecars written in batches, progress reported, the
// thumbnail wait bounded, and a stopped run picked up again by the next one.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>

#include "analysis/faces/face_file_analysis.h"
#include "analysis/faces/people/face_store.h"
#include "analysis/faces/run/face_scan_run.h"
#include "common/i18n.h"
#include "tests/analysis/faces/run_library.h"
#include "tests/userdata/sidecar/files.h"
#include "userdata/sidecar/reader.h"

namespace kestil::testing {
namespace {

using namespace std::chrono_literals;
using faces::FaceError;
using faces::FaceRunTools;

// Face records in the sidecar of a folder, by file name.
std::map<std::string, sidecar::FaceScan> sidecar_faces(const std::string& folder) {
    std::map<std::string, sidecar::FaceScan> out;
    auto scans = sidecar::read_sidecar_face_scans(folder);
    EXPECT_TRUE(scans.ok());
    if (!scans) return out;
    for (auto& [name, scan] : *scans) out.emplace(name, scan);
    return out;
}

TEST(FaceRun, FindsThePaintedFacesAndTellsTwoPeopleApart) {
    RunLibrary lib;
    lib.person_photo("ann1.bmp", kAnn);
    lib.person_photo("ann2.bmp", kAnn);
    lib.person_photo("trip/ann3.bmp", kAnn);
    lib.person_photo("bob1.bmp", kBob);
    lib.person_photo("trip/bob2.bmp", kBob);
    lib.empty_photo("wall.bmp");
    lib.scan_ok();

    auto rt = lib.runtime();
    RunLibrary::run(rt);

    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM face_scan"), 6);
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM face"), 5);
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM face WHERE media_id=" + std::to_string(lib.media_id("wall.bmp"))), 0);
    EXPECT_EQ(lib.count("SELECT COUNT(DISTINCT person_id) FROM face"), 2);
    const auto ann = lib.person_of_photo("ann1.bmp");
    const auto bob = lib.person_of_photo("bob1.bmp");
    EXPECT_NE(ann, bob);
    EXPECT_EQ(lib.person_of_photo("ann2.bmp"), ann);
    EXPECT_EQ(lib.person_of_photo("trip/ann3.bmp"), ann);
    EXPECT_EQ(lib.person_of_photo("trip/bob2.bmp"), bob);

    const faces::FaceStatus status = faces::face_status_copy(*rt);
    EXPECT_TRUE(status.available);
    EXPECT_FALSE(status.running);
    EXPECT_EQ(status.processed, 6u);
    EXPECT_EQ(status.total, 6u);
    EXPECT_EQ(status.detected, 5u);
    EXPECT_EQ(status.error, std::nullopt);
    EXPECT_EQ(status.provider, std::optional<std::string>("CPU"));

    // The sidecars hold every analysed photo, the one without a face too.
    auto root = sidecar_faces(lib.root());
    ASSERT_EQ(root.size(), 4u);
    EXPECT_TRUE(root.at("wall.bmp").faces.empty());
    EXPECT_EQ(root.at("ann1.bmp").faces.size(), 1u);
    EXPECT_EQ(root.at("ann1.bmp").model_rev, 1u);
    EXPECT_EQ(sidecar_faces(lib.path("trip")).size(), 2u);

    // Every event left with both writer locks free; the run ends with its three events.
    const auto all = lib.events.all();
    ASSERT_GE(all.size(), 3u);
    for (const auto& e : all) EXPECT_TRUE(e.locks_free) << e.name << " " << e.payload;
    const auto names = lib.events.names();
    const std::vector<std::string> tail(names.end() - 3, names.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"face-progress", "people-changed", "library-changed"}));
    const auto first = lib.events.payloads("face-progress").front();
    EXPECT_EQ(first["running"], true);
    EXPECT_EQ(lib.events.payloads("face-progress").back(), nlohmann::json::parse(faces::face_status_json(status)));
}

// A face the fake analyzer reports: a fixed box and a unit embedding.
std::vector<faces::DetectedFace> one_face(float axis = 0) {
    faces::DetectedFace f;
    f.bbox = {0.25f, 0.25f, 0.5f, 0.5f};
    f.embedding.assign(8, 0.0f);
    f.embedding[static_cast<std::size_t>(axis)] = 1.0f;
    return {f};
}

std::string numbered(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "p%02d.jpg", i);
    return name;
}

// With the clock standing still only the counts trigger: sidecars after every 16 saved photos, progress
// after the 20th; what is left is written when the run ends.
TEST(FaceRun, WritesSidecarsEvery16PhotosAndReportsEvery20th) {
    RunLibrary lib;
    for (int i = 0; i < 35; ++i) lib.write_photo(numbered(i), "2021:05:06 07:08:" + std::to_string(10 + i));
    lib.scan_ok();
    FaceRunTools tools = faces::face_run_tools();
    const auto frozen = faces::SteadyClock::now();
    tools.now = [frozen] { return frozen; };
    std::vector<std::size_t> written_before;  // sidecar entries when each analysis starts
    tools.analyze = [&](const std::string&, faces::FaceEngine&) -> faces::FaceResult<std::vector<faces::DetectedFace>> {
        written_before.push_back(sidecar_faces(lib.root()).size());
        return one_face();
    };
    RunLibrary::run(lib.runtime(std::move(tools)));

    ASSERT_EQ(written_before.size(), 35u);
    for (std::size_t i = 0; i < 35; ++i) EXPECT_EQ(written_before[i], i / 16 * 16) << "photo " << i;
    EXPECT_EQ(sidecar_faces(lib.root()).size(), 35u);

    std::vector<std::uint32_t> reported;
    for (const auto& p : lib.events.payloads("face-progress")) reported.push_back(p["processed"]);
    EXPECT_NE(std::find(reported.begin(), reported.end(), 20u), reported.end());
    for (auto n : reported) EXPECT_TRUE(n == 0 || n == 20 || n == 35) << n;
    EXPECT_EQ(lib.events.payloads("people-changed").size(), 2u) << "after the 20th photo and at the end";
}

TEST(FaceRun, AStopDuringAnalysisKeepsThePhotoPendingForTheNextRun) {
    RunLibrary lib;
    for (int i = 0; i < 5; ++i) lib.write_photo(numbered(i), "2021:05:06 07:08:" + std::to_string(10 + i));
    lib.scan_ok();
    std::atomic<faces::FaceRuntime*> self{nullptr};
    std::vector<std::string> analysed;
    std::size_t stop_at = 3;
    FaceRunTools tools = faces::face_run_tools();
    tools.analyze = [&](const std::string& path, faces::FaceEngine&) -> faces::FaceResult<std::vector<faces::DetectedFace>> {
        analysed.push_back(std::filesystem::path(path).filename().string());
        if (analysed.size() == stop_at) self.load()->stop_requested.store(true);
        return one_face();
    };
    auto first = lib.runtime(tools);
    self = first.get();
    RunLibrary::run(first);
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM face_scan"), 2);
    EXPECT_EQ(sidecar_faces(lib.root()).size(), 2u) << "what was saved is written when the run ends";
    EXPECT_FALSE(faces::face_status_copy(*first).running);

    // The next start of the program picks up where the stop left off.
    auto again = lib.runtime(tools);
    self = again.get();
    analysed.clear();
    stop_at = 0;
    RunLibrary::run(again);
    EXPECT_EQ(analysed, (std::vector<std::string>{"p02.jpg", "p03.jpg", "p04.jpg"}));
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM face_scan"), 5);
    EXPECT_EQ(faces::face_status_copy(*again).processed, 5u);
}

// Pending photos are listed in batches; a photo whose faces a scan restored from its sidecar, or
// whose file changed, after it was listed is not analysed as listed: restored faces stay, a changed
// file is analysed once, with its new identity.
TEST(FaceRun, APhotoRestoredOrChangedAfterItWasListedIsNotAnalysedAsListed) {
    RunLibrary lib;
    for (int i = 0; i < 3; ++i) lib.write_photo(numbered(i), "2021:05:06 07:08:" + std::to_string(10 + i));
    lib.scan_ok();
    std::vector<std::string> analysed;
    FaceRunTools tools = faces::face_run_tools();
    tools.analyze = [&](const std::string& path, faces::FaceEngine&) -> faces::FaceResult<std::vector<faces::DetectedFace>> {
        analysed.push_back(std::filesystem::path(path).filename().string());
        if (analysed.size() == 1) {
            const auto changed = lib.media_id(numbered(2));
            auto conn = lib.open();
            people::FaceStore store(conn);
            auto restored = store.face_media_path(lib.media_id(numbered(1)));
            const std::vector<sidecar::FaceRecord> records = {
                {std::string("kept-key"), std::string("Anna"), {0.1f, 0.1f, 0.2f, 0.2f}, {1.0f, 0.0f}, false}};
            auto guard = db::lock_library_writer();
            EXPECT_TRUE(store.import_faces_from_sidecar((*restored)->media_id, (*restored)->size,
                                                        (*restored)->mtime_ns, records)
                            .ok());
            EXPECT_TRUE(conn.exec("UPDATE media SET size=size+1 WHERE id=" + std::to_string(changed)).ok());
        }
        return one_face();
    };
    RunLibrary::run(lib.runtime(tools));
    EXPECT_EQ(analysed, (std::vector<std::string>{"p00.jpg", "p02.jpg"}));
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM person WHERE name='Anna'"), 1) << "the restored faces stay";
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM face_scan"), 3);
}

// A thumbnail queue that never drains (paused, or refilled by a long scan) holds faces back for the
// wait limit only; the status says why the run waits.
TEST(FaceRun, WaitsForThumbnailsAtMostTheLimitAndSaysSo) {
    struct Case {
        const char* name;
        std::uint64_t pending;
        bool drains;
        std::size_t sleeps;
    };
    for (const Case c : {Case{"never drains", 4, false, 7}, Case{"drains", 3, true, 3}, Case{"empty", 0, false, 0}}) {
        SCOPED_TRACE(c.name);
        RunLibrary lib;
        for (int i = 0; i < 3; ++i) lib.write_photo(numbered(i), "2021:05:06 07:08:" + std::to_string(10 + i));
        lib.scan_ok();
        std::atomic<std::uint64_t> pending{c.pending};
        std::size_t sleeps = 0;
        std::chrono::milliseconds advanced{0};
        const auto base = faces::SteadyClock::now();
        FaceRunTools tools = faces::face_run_tools();
        tools.thumbnail_wait_limit = 1s;
        tools.now = [&] { return base + advanced; };
        tools.sleep = [&](std::chrono::milliseconds d) {
            advanced += d;
            ++sleeps;
            if (c.drains) pending.fetch_sub(1);
        };
        tools.pending_thumbnails = [&] { return pending.load(); };
        tools.analyze = [](const std::string&, faces::FaceEngine&) -> faces::FaceResult<std::vector<faces::DetectedFace>> {
            return one_face();
        };
        auto rt = lib.runtime(tools);
        RunLibrary::run(rt);
        EXPECT_EQ(sleeps, c.sleeps) << "1 s in 150 ms polls, once: the run then goes on";
        EXPECT_EQ(lib.count("SELECT COUNT(*) FROM face_scan"), 3);
        std::vector<nlohmann::json> waits;
        for (const auto& p : lib.events.payloads("face-progress"))
            if (waits.empty() || waits.back() != p["waiting"]) waits.push_back(p["waiting"]);
        if (c.sleeps > 0) EXPECT_EQ(waits, (std::vector<nlohmann::json>{nullptr, "thumbnails", nullptr}));
        else EXPECT_EQ(waits, (std::vector<nlohmann::json>{nullptr}));
        EXPECT_EQ(faces::face_status_copy(*rt).waiting, std::nullopt);
    }
}

TEST(FaceRun, AStopWhileWaitingForThumbnailsEndsTheRunWithinAPoll) {
    RunLibrary lib;
    lib.write_photo("a.jpg");
    lib.scan_ok();
    std::atomic<faces::FaceRuntime*> self{nullptr};
    int analysed = 0, sleeps = 0;
    FaceRunTools tools = faces::face_run_tools();
    tools.pending_thumbnails = [] { return std::uint64_t{9}; };
    tools.sleep = [&](std::chrono::milliseconds) {
        if (++sleeps == 2) self.load()->stop_requested.store(true);
    };
    tools.analyze = [&](const std::string&, faces::FaceEngine&) -> faces::FaceResult<std::vector<faces::DetectedFace>> {
        ++analysed;
        return one_face();
    };
    auto rt = lib.runtime(tools);
    self = rt.get();
    RunLibrary::run(rt);
    EXPECT_EQ(sleeps, 2);
    EXPECT_EQ(analysed, 0);
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM face_scan"), 0);
}

// Failures are recorded by kind, as catalogue keys and values that are worded when they are read;
// they are counted in the status, never reported as its error; every failure but the two content
// classes is tried again by the next run.
TEST(FaceRun, FailedPhotosAreRecordedByKindCountedAndRetriedByTheNextRun) {
    RunLibrary lib;
    lib.write_text("page.jpg", "<!DOCTYPE html><html><body>not a photo</body></html>");
    lib.write_photo("gone.jpg");
    lib.write_photo("shell.jpg");
    lib.write_photo("broken.jpg");
    lib.empty_photo("plain.bmp");
    lib.scan_ok();
    std::filesystem::remove(lib.path("gone.jpg"));
    std::vector<std::string> order;
    FaceRunTools tools = faces::face_run_tools();
    tools.analyze = [&](const std::string& path, faces::FaceEngine& engine) -> faces::FaceResult<std::vector<faces::DetectedFace>> {
        const std::string name = std::filesystem::path(path).filename().string();
        order.push_back(name);
        if (name == "shell.jpg")
            return faces::face_err(FaceError::other(i18n::LocalText::of(
                "face.preview_failed_too", {{"first", i18n::LocalText::of("face.image_decode_failed")}, {"preview", "HEIF: Invalid input"}})));
        if (name == "broken.jpg") return faces::face_err(FaceError::other("bad bits"));
        return faces::analyze_faces_in_file(path, engine);
    };
    auto rt = lib.runtime(tools);
    RunLibrary::run(rt);

    auto message = [&](const std::string& rel) {
        auto c = lib.open();
        auto st = c.prepare("SELECT message FROM face_scan_error WHERE media_id=?1");
        st->bind(1, lib.media_id(rel));
        return *st->step() == db::Step::Row ? st->column_text(0) : std::string("(none)");
    };
    EXPECT_EQ(message("page.jpg"), "photo_not_image_html");
    EXPECT_NE(message("gone.jpg").find("(os error 2)"), std::string::npos) << message("gone.jpg");
    EXPECT_EQ(message("broken.jpg"), R"(["bad bits"])");
    EXPECT_EQ(message("plain.bmp"), "(none)");
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM face_scan"), 1);
    EXPECT_EQ(faces::face_status_copy(*rt).processed, 1u);
    EXPECT_EQ(faces::face_status_copy(*rt).failed, 4u);

    // The stored reason is worded in the language of whoever reads it.
    const auto reason = faces::stored_face_failure_text(message("shell.jpg"));
    EXPECT_EQ(reason.text("en"), "original analysis failed: Could not decode the image.; preview generation failed: HEIF: Invalid input");
    EXPECT_EQ(reason.text("ja"), "元の画像を解析できませんでした: 画像をデコードできません; プレビューも作れませんでした: HEIF: Invalid input");
    EXPECT_EQ(faces::stored_face_failure_text(message("page.jpg")).text("en"), i18n::translate("en", "face.not_image_html", {}));
    EXPECT_EQ(faces::stored_face_failure_text("an older text, stored as it was").text("ja"), "an older text, stored as it was");

    // No failure is the status's error; each one raises the count and is sent at once.
    std::vector<std::uint64_t> counts;
    for (const auto& p : lib.events.payloads("face-progress")) {
        EXPECT_TRUE(p["error"].is_null()) << p;
        if (counts.empty() || counts.back() != p["failed"].get<std::uint64_t>()) counts.push_back(p["failed"]);
    }
    EXPECT_EQ(counts, (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
    // The progress after a recorded failure leaves with both writer locks free, as after a save.
    for (const auto& e : lib.events.all()) EXPECT_TRUE(e.locks_free) << e.name << " " << e.payload;

    order.clear();
    RunLibrary::run(rt);
    std::sort(order.begin(), order.end());
    EXPECT_EQ(order, (std::vector<std::string>{"broken.jpg", "gone.jpg", "shell.jpg"}))
        << "the HTML page is not tried again while it is unchanged";
}

// A folder whose sidecar cannot be written keeps its photos for the next sync; the other folders are
// written, and the status says what failed.
TEST(FaceRun, PhotosWhoseSidecarFailedStayPendingForTheNextSync) {
    RunLibrary lib;
    lib.write_photo("a.jpg");
    lib.write_photo("locked/b.jpg");
    lib.write_photo("locked/c.jpg");
    lib.scan_ok();
    std::filesystem::create_directory(sidecar_of(lib.path("locked")));  // a directory where the file belongs
    std::chrono::milliseconds advanced{0};
    const auto base = faces::SteadyClock::now();
    FaceRunTools tools = faces::face_run_tools();
    tools.now = [&] { return base + advanced; };
    tools.analyze = [](const std::string&, faces::FaceEngine&) -> faces::FaceResult<std::vector<faces::DetectedFace>> {
        return one_face();
    };
    auto rt = lib.runtime(tools);
    RunLibrary::run(rt);

    EXPECT_EQ(sidecar_faces(lib.root()).size(), 1u);
    const auto status = faces::face_status_copy(*rt);
    ASSERT_TRUE(status.error.has_value());
    EXPECT_EQ(status.error->text().rfind(i18n::tr("app.face_save_failed", {{"error", ""}}), 0), 0u)
        << status.error->text();
    auto pending = [&] { return rt->unsynced.lock()->failed; };
    EXPECT_EQ(pending(), (std::vector<std::int64_t>{lib.media_id("locked/b.jpg"), lib.media_id("locked/c.jpg")}));

    std::filesystem::remove(sidecar_of(lib.path("locked")));
    faces::write_face_sidecars(*rt, {});
    EXPECT_FALSE(std::filesystem::exists(sidecar_of(lib.path("locked")))) << "a retry waits for its interval";
    advanced = rt->tools.sidecar_retry_interval;
    faces::write_face_sidecars(*rt, {});
    EXPECT_EQ(sidecar_faces(lib.path("locked")).size(), 2u);
    EXPECT_TRUE(pending().empty());
}

// Without the model files no run starts by itself, and nothing is reported as an error; a run the
// user asks for fails with the path of the missing file.
TEST(FaceRun, MissingModelsStartNoRunByThemselvesAndFailOnlyARunTheUserAskedFor) {
    RunLibrary lib;
    lib.write_photo("a.jpg");
    lib.scan_ok();
    TempDir empty;
    auto init = lib.init();
    init.assets_dir = empty.path();
    auto rt = std::make_shared<faces::FaceRuntime>(std::move(init));
    RunLibrary::run(rt);  // as the scanner and the options start runs
    auto status = faces::face_status_copy(*rt);
    EXPECT_FALSE(status.running);
    EXPECT_EQ(status.error, std::nullopt);
    EXPECT_TRUE(lib.events.all().empty()) << "no run, no event";

    ASSERT_TRUE(faces::start_face_scan(rt, true).ok());
    RunLibrary::join_runs(rt);
    status = faces::face_status_copy(*rt);
    EXPECT_FALSE(status.available);
    EXPECT_FALSE(status.running);
    const std::string missing = i18n::tr("face.runtime_file_missing", {{"path", empty.path() + "/face_detection_yunet_2023mar.onnx"}});
    ASSERT_TRUE(status.error);
    EXPECT_EQ(status.error->text(), i18n::tr("app.face_run_failed", {{"error", missing}}));
    EXPECT_EQ(status.unavailable, (faces::FaceUnavailable{faces::kModelsMissing, empty.path(), std::nullopt}));
    EXPECT_EQ(status.total, 1u) << "the counts are read again at the end";
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM face_scan"), 0);
}

// Model files that are there but cannot be loaded: a run that started by itself ends saying why
// recognition is not available, without an error.
TEST(FaceRun, UnusableModelsEndARunThatStartedByItselfWithoutAnError) {
    RunLibrary lib;
    lib.write_photo("a.jpg");
    lib.scan_ok();
    FaceRunTools tools = faces::face_run_tools();
    const auto refused = [](const faces::FaceModelPaths& p) {
        return faces::FaceError::other(i18n::LocalText::of("face.model_damaged", {{"path", p.detector}, {"reason", "x"}}));
    };
    tools.create_engine = [&](const faces::FaceModelPaths& p) -> faces::FaceResult<faces::FaceEngine> {
        return faces::face_err(refused(p));
    };
    tools.check_models = [&](const faces::FaceModelPaths& p) -> Result<void, faces::FaceError> {
        return faces::face_err(refused(p));
    };
    auto rt = lib.runtime(tools);
    RunLibrary::run(rt);
    auto status = faces::face_status_copy(*rt);
    EXPECT_FALSE(status.available);
    EXPECT_EQ(status.error, std::nullopt);
    ASSERT_TRUE(status.unavailable);
    EXPECT_EQ(status.unavailable->reason, faces::kModelsUnusable);
    ASSERT_TRUE(status.unavailable->detail);
    EXPECT_EQ(status.unavailable->detail->text(), refused(faces::face_model_paths(rt->assets_dir)).full_text());
    EXPECT_EQ(lib.events.payloads("face-progress").back()["error"], nullptr);
}

}  // namespace
}  // namespace kestil::testing
