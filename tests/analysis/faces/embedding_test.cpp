// Embeddings: normalisation and its failures, the recognizer's input (channel order, first input and
// output), and the stand-in recognizer's projection of the aligned face's mean colour.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "analysis/faces/face_alignment.h"
#include "analysis/faces/face_embedding.h"
#include "analysis/faces/face_model_runtime.h"
#include "common/i18n.h"
#include "tests/analysis/faces/fake_networks.h"
#include "tests/support/faces/stand_in_models.h"

namespace kestil::faces {
namespace {

float norm(const std::vector<float>& v) {
    return std::sqrt(std::inner_product(v.begin(), v.end(), v.begin(), 0.0f));
}

// Landmarks laid out as x0, y0, x1, y1 and so on. Being the alignment template's own points, they
// leave nothing to rotate, scale or shift.
std::array<float, 10> template_points() {
    std::array<float, 10> out{};
    for (int k = 0; k < 5; ++k) {
        out[2 * k] = static_cast<float>(kAlignmentTemplate[k].x);
        out[2 * k + 1] = static_cast<float>(kAlignmentTemplate[k].y);
    }
    return out;
}

// One flat colour, so resampling during alignment cannot change a pixel value while it stays
// inside the image; 160 pixels a side leaves room for the 112 by 112 aligned face.
imaging::RgbImage uniform(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    imaging::RgbImage image{160, 160, std::vector<std::uint8_t>(160 * 160 * 3)};
    for (std::size_t i = 0; i < image.pixels.size(); i += 3) image.pixels[i] = r, image.pixels[i + 1] = g, image.pixels[i + 2] = b;
    return image;
}

TEST(FaceEmbedding, NormalisesToUnitLength) {
    auto unit = normalize_embedding(std::vector<float>{3, 4});
    // The result has two levels: the outer one is false on failure, the inner one when there is no
    // embedding, so both are checked before the values are read. Here the length is 5, which gives
    // 3/5 and 4/5.
    ASSERT_TRUE(unit);
    ASSERT_TRUE(*unit);
    EXPECT_FLOAT_EQ((**unit)[0], 0.6f);
    EXPECT_FLOAT_EQ((**unit)[1], 0.8f);
    std::vector<float> wide;
    for (int i = 0; i < 512; ++i) wide.push_back(std::sin(0.37f * i) * 1e3f);
    auto long_unit = normalize_embedding(wide);
    ASSERT_TRUE(long_unit && *long_unit);
    EXPECT_NEAR(norm(**long_unit), 1.0f, 1e-5);
}

TEST(FaceEmbedding, UnusableOutputsFailThePhoto) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Besides empty, zero and non-finite input, two finite ones fail: 1e-8 is too short to scale,
    // and 1e20 squared is 1e40, past the float maximum of about 3.4e38.
    const std::vector<float> cases[] = {{}, {0, 0, 0}, {1e-8f}, {nan, 1}, {1, inf}, {1e20f, 1e20f}};
    for (const auto& values : cases) {
        auto unit = normalize_embedding(values);
        ASSERT_FALSE(unit) << values.size();
        EXPECT_EQ(unit.error().full_text(), i18n::tr("face.embedding_normalization_failed"));
    }
}

TEST(FaceEmbedding, RecognizerGetsTheAlignedFaceInRedGreenBlueOrder) {
    // The fake's output has length 3, so its first value becomes 1/3 after normalising.
    auto recognizer = testing::fake_recognizer({1, 2, 2});
    auto embedding = embed_face(*recognizer, uniform(200, 40, 90), template_points());
    ASSERT_TRUE(embedding && *embedding);
    EXPECT_FLOAT_EQ((**embedding)[0], 1.0f / 3);
    EXPECT_EQ(recognizer->last_input_name, "data");
    const FloatTensor& in = recognizer->last_input;
    ASSERT_EQ(in.shape, (std::vector<int>{1, 3, 112, 112}));
    constexpr std::size_t plane = 112 * 112;
    // The tensor holds three planes of 112 * 112 = 12544 values one after the other; row 56,
    // column 56 is index 6328 in each. The colours arrive as plain 0 to 255 values, neither scaled
    // nor shifted.
    EXPECT_NEAR(in.values[56 * 112 + 56], 200, 1e-3);
    EXPECT_NEAR(in.values[plane + 56 * 112 + 56], 40, 1e-3);
    EXPECT_NEAR(in.values[2 * plane + 56 * 112 + 56], 90, 1e-3);
}

TEST(FaceEmbedding, RecognizerWithoutOutputFails) {
    ModelSignature sig;
    sig.inputs.push_back(testing::float_tensor("data"));
    // The signature lists no output and the network returns an empty list, which embed_face
    // reports as a failure.
    testing::FakeNetwork silent(sig, [](const FloatTensor&, std::span<const std::string>) {
        return FaceResult<std::vector<std::vector<float>>>(std::vector<std::vector<float>>{});
    });
    EXPECT_FALSE(embed_face(silent, uniform(1, 2, 3), template_points()));
}

TEST(FaceEmbedding, StandInRecognizerProjectsTheMeanColour) {
    for (bool fixed : {false, true}) {
        auto engine = load_face_engine(face_model_paths(kestil::testing::stand_in_models(fixed)));
        ASSERT_TRUE(engine) << engine.error().full_text();
        // The first two colours are each other with red and blue swapped, so a mix-up of the
        // channel order would show.
        const std::array<std::uint8_t, 3> colours[] = {{200, 40, 90}, {90, 40, 200}, {30, 220, 60}};
        for (const auto& c : colours) {
            auto got = embed_face(*engine->recognizer, uniform(c[0], c[1], c[2]), template_points());
            ASSERT_TRUE(got && *got) << (got ? "left out" : got.error().full_text());
            auto want = normalize_embedding(kestil::testing::stand_in_embedding(c[0], c[1], c[2]));
            ASSERT_TRUE(want && *want);
            ASSERT_EQ((*got)->size(), 128u);
            EXPECT_NEAR(norm(**got), 1.0f, 1e-5);
            for (std::size_t i = 0; i < 128; ++i) EXPECT_NEAR((**got)[i], (**want)[i], 1e-4) << i;
        }
    }
}

TEST(FaceEmbedding, AllZeroRecognizerOutputFails) {
    auto engine = load_face_engine(
        face_model_paths(kestil::testing::stand_in_models(false, kestil::testing::kZeroEmbeddingModels)));
    // These models load without error; the failure appears when an embedding of length zero is to
    // be normalised.
    ASSERT_TRUE(engine) << engine.error().full_text();
    auto got = embed_face(*engine->recognizer, uniform(200, 40, 90), template_points());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().full_text(), i18n::tr("face.embedding_normalization_failed"));
}

}  // namespace
}  // namespace kestil::faces
