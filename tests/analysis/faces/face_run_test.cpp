// The face run over a scanned library of painted photos with the stand-in models: faces found and
// grouped into people, failures recorded by kind, sidecars written in batches, progress reported, the
// thumbnail wait bounded, and a stopped run picked up again by the next one.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "analysis/faces/people/face_store.h"
#include "analysis/faces/run/face_scan_run.h"
#include "indexer/sidecar/reader.h"
#include "library/i18n.h"
#include "tests/analysis/faces/run_library.h"
#include "tests/indexer/sidecar/files.h"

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

}  // namespace
}  // namespace kestil::testing
