// The real face models, when ORMELA_FACE_ASSETS_DIR points at a folder that holds them: they load on
// the network library, the detector runs over photos of any shape, and the recognizer gives unit-length
// embeddings. Skipped, with a note, where they are not installed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numeric>

#include "analysis/faces/face_alignment.h"
#include "analysis/faces/face_analysis.h"
#include "analysis/faces/face_embedding.h"
#include "analysis/faces/face_model_runtime.h"
#include "tests/support/faces/red_disc_photo.h"

namespace kestil::faces {
namespace {

using kestil::testing::encode_bmp;
using kestil::testing::paint_photo;

TEST(RealFaceModels, LoadAndRunWhenInstalled) {
    const char* dir = std::getenv("ORMELA_FACE_ASSETS_DIR");
    if (!dir || !*dir) GTEST_SKIP() << "ORMELA_FACE_ASSETS_DIR is not set; the real face models are not checked";
    const FaceModelPaths paths = face_model_paths(dir);
    if (auto present = check_face_model_files(paths); !present)
        GTEST_SKIP() << "the real face models are not checked: " << present.error().full_text();

    FaceModelRuntime runtime;
    auto engine = runtime.create_engine(paths);
    ASSERT_TRUE(engine) << engine.error().full_text();
    EXPECT_TRUE(face_models_available(runtime, paths));

    for (auto [w, h] : {std::pair{800u, 600u}, std::pair{427u, 1000u}, std::pair{5000u, 10u}}) {
        auto faces = analyze_faces_in_image(*engine, encode_bmp(paint_photo(w, h, {120, 130, 140}, {})), 1);
        ASSERT_TRUE(faces) << w << "x" << h << ": " << faces.error().full_text();
        EXPECT_TRUE(faces->empty()) << w << "x" << h << ": a plain picture has no face";
    }

    imaging::RgbImage image = paint_photo(160, 160, {180, 140, 120}, {{56, 52, 6, {40, 30, 30}}, {74, 52, 6, {40, 30, 30}}});
    std::array<float, 10> landmarks{};
    for (int k = 0; k < 5; ++k) {
        landmarks[2 * k] = static_cast<float>(kAlignmentTemplate[k].x);
        landmarks[2 * k + 1] = static_cast<float>(kAlignmentTemplate[k].y);
    }
    auto embedding = embed_face(*engine->recognizer, image, landmarks);
    ASSERT_TRUE(embedding) << embedding.error().full_text();
    ASSERT_TRUE(*embedding);
    EXPECT_GE((*embedding)->size(), 64u);
    const auto& v = **embedding;
    EXPECT_NEAR(std::sqrt(std::inner_product(v.begin(), v.end(), v.begin(), 0.0f)), 1.0f, 1e-4);
}

}  // namespace
}  // namespace kestil::faces
