// Decoding the detector's grid outputs: scores, boxes and landmarks, output length checks, the
// validity filter, score order and overlap suppression.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analysis/faces/face_detection.h"
#include "tests/analysis/faces/fake_networks.h"

namespace kestil::faces {
namespace {

using testing::GridOutputs;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(FaceDetection, OutputNamesFollowStridesThenStems) {
    // The order matters because decode_candidates takes its outputs as a plain list by position.
    // With three strides of four stems each, index 5 for example is obj_16.
    const std::vector<std::string> expected = {"cls_8",  "obj_8",  "bbox_8",  "kps_8",  "cls_16", "obj_16",
                                               "bbox_16", "kps_16", "cls_32", "obj_32", "bbox_32", "kps_32"};
    EXPECT_EQ(detector_output_names(), expected);
}

TEST(FaceDetection, ScoreCombinesClampedClassAndObjectness) {
    struct Case {
        float cls, obj, score;
    };
    // The score is the square root of the product, after each factor is held to 0 to 1: 0.64 and 1
    // give 0.8, while 2 and 0.25 give sqrt(1 * 0.25) = 0.5. NaN counts as 0 and infinity as 1, so
    // the score stays within 0 to 1.
    const Case cases[] = {
        {1, 1, 1},          {0.64f, 1, 0.8f}, {2, 0.25f, 0.5f}, {-1, 1, 0},   {1, -3, 0},
        {kNaN, 1, 0},       {1, kNaN, 0},     {0.81f, 0.81f, 0.81f}, {kInf, kInf, 1},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(combined_score(c.cls, c.obj), c.score) << c.cls << " " << c.obj;
}

TEST(FaceDetection, CellsBelowTheThresholdArePassedOver) {
    // The arguments of set are stride, row, column, class score and objectness, then the box. The
    // threshold of 0.8 is inclusive: 0.64 just reaches it, while sqrt(0.6399) is about 0.79994 and
    // sqrt(0.63) about 0.794.
    GridOutputs grid({64, 64});
    grid.set(8, 0, 0, 0.64f, 1, {});           // exactly 0.8
    grid.set(8, 0, 1, 0.6399f, 1, {});         // just below
    grid.set(16, 1, 1, 1, 0.63f, {});          // below
    auto found = decode_candidates(grid.outputs, grid.tensor);
    ASSERT_TRUE(found) << found.error().full_text();
    ASSERT_EQ(found->size(), 1u);
    EXPECT_FLOAT_EQ((*found)[0].score, 0.8f);
}

TEST(FaceDetection, DecodesBoxAndLandmarksInDetectorPixels) {
    GridOutputs grid({640, 288});  // grids 80 x 36, 40 x 18, 20 x 9
    std::array<float, 10> kps{};
    for (int k = 0; k < 10; ++k) kps[k] = 0.1f * k;
    // Row 2, column 3 at stride 16. The centre is ((3 + 0.5) * 16, (2 + 0.25) * 16) = (56, 36).
    // Sizes are stored as logarithms, so the width is 2 * 16 = 32 and the height 1 * 16 = 16. The
    // box therefore starts at (40, 28).
    grid.set(16, 2, 3, 1, 1, {0.5f, 0.25f, std::log(2.0f), 0.0f}, kps);
    grid.set(32, 8, 19, 1, 1, {0, 0, 0, 0});  // the last cell of the stride-32 grid
    auto found = decode_candidates(grid.outputs, grid.tensor);
    ASSERT_TRUE(found) << found.error().full_text();
    ASSERT_EQ(found->size(), 2u);
    const FaceCandidate& c = (*found)[0];
    const float w = std::exp(std::log(2.0f)) * 16.0f;
    EXPECT_FLOAT_EQ(c.w, w);
    EXPECT_FLOAT_EQ(c.h, 16.0f);
    EXPECT_FLOAT_EQ(c.x, 56.0f - 0.5f * w);
    EXPECT_FLOAT_EQ(c.y, 36.0f - 8.0f);
    // Landmarks alternate x and y and are offsets from the cell, scaled by the stride. The first
    // point is ((0 + 3) * 16, (0.1 + 2) * 16) = (48, 33.6).
    for (int k = 0; k < 5; ++k) {
        EXPECT_FLOAT_EQ(c.landmarks[2 * k], (0.1f * (2 * k) + 3) * 16) << k;
        EXPECT_FLOAT_EQ(c.landmarks[2 * k + 1], (0.1f * (2 * k + 1) + 2) * 16) << k;
    }
    const FaceCandidate& last = (*found)[1];
    // The centre is at column 19 and row 8 times 32, that is (608, 256). Half of the 32 pixel box
    // is taken off to reach its top left corner. An error in the row length of the grid would show
    // up in this last cell.
    EXPECT_FLOAT_EQ(last.x, 19 * 32 - 16);
    EXPECT_FLOAT_EQ(last.y, 8 * 32 - 16);
}

TEST(FaceDetection, ShortOrMissingOutputsAreErrorsNotOverreads) {
    const InputSize size{64, 64};
    for (std::size_t which = 0; which < 12; ++which) {
        GridOutputs grid(size);
        // One missing float is enough for an error. Each of the twelve outputs is shortened in
        // turn, and the message must name the one that is short.
        grid.outputs[which].pop_back();
        auto found = decode_candidates(grid.outputs, size);
        ASSERT_FALSE(found) << which;
        EXPECT_NE(found.error().message().find("\"" + detector_output_names()[which] + "\""), std::string::npos)
            << found.error().message();
    }
    GridOutputs grid(size);
    grid.outputs.pop_back();
    EXPECT_FALSE(decode_candidates(grid.outputs, size));
    // Longer outputs than the grid needs are fine.
    GridOutputs longer(size);
    for (auto& out : longer.outputs) out.resize(out.size() + 7, 1.0f);
    EXPECT_TRUE(decode_candidates(longer.outputs, size));
}

FaceCandidate box(float x, float y, float w, float h, float score) {
    FaceCandidate c;
    c.x = x, c.y = y, c.w = w, c.h = h, c.score = score;
    return c;
}

TEST(FaceDetection, InvalidCandidatesAreDropped) {
    // The boxes lie 100 pixels apart, so overlap suppression has nothing to remove and each
    // missing box is due to the validity check: zero width, negative height, infinite position,
    // and below a NaN landmark.
    std::vector<FaceCandidate> in = {box(0, 0, 10, 10, 0.9f), box(100, 0, 0, 10, 0.9f), box(200, 0, 10, -1, 0.9f),
                                     box(kInf, 0, 10, 10, 0.9f), box(300, 0, 10, 10, 0.85f)};
    FaceCandidate nan_landmark = box(400, 0, 10, 10, 0.95f);
    // The box itself is sound and has the highest score of all, so one bad landmark value is
    // enough to drop a candidate.
    nan_landmark.landmarks[7] = kNaN;
    in.push_back(nan_landmark);
    const auto kept = select_candidates(in);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_FLOAT_EQ(kept[0].x, 0);
    EXPECT_FLOAT_EQ(kept[1].x, 300);
}

TEST(FaceDetection, EqualScoresKeepGridOrderStrideEightFirst) {
    GridOutputs grid({64, 64});
    // The stride 16 cell is set before the stride 8 one, but decoding goes through the strides in
    // rising order. Both score 1, so the result shows that sorting by score keeps the decoding
    // order among equals.
    grid.set(16, 0, 0, 1, 1, {0, 0, 0, 0});   // box at (0, 0) of 16
    grid.set(8, 5, 5, 1, 1, {0, 0, 0, 0});    // box at (36, 36) of 8
    // Its score is sqrt(0.81) = 0.9. The box covers 16 to 48 on both axes and contains the stride
    // 8 box, but the ratio is 64 / 1024, about 0.06, so both stay.
    grid.set(32, 1, 1, 0.81f, 1, {0, 0, 0, 0});
    auto found = decode_candidates(grid.outputs, grid.tensor);
    ASSERT_TRUE(found);
    const auto kept = select_candidates(std::move(found).value());
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_FLOAT_EQ(kept[0].w, 8);   // stride 8 first among equal scores
    EXPECT_FLOAT_EQ(kept[1].w, 16);
    EXPECT_FLOAT_EQ(kept[2].w, 32);  // lower score last
}

TEST(FaceDetection, OverlapSuppressionTable) {
    struct Case {
        const char* what;
        FaceCandidate later;
        bool survives;
    };
    const FaceCandidate first = box(0, 0, 10, 10, 0.99f);
    // The ratio is the shared area over the combined area. A 10 x 3 box inside the 10 x 10 one
    // gives 30 / 100 = 0.3 and is removed, so a candidate has to be below 0.3 to stay; 29 / 100
    // is.
    const Case cases[] = {
        {"overlap exactly 0.3", box(0, 0, 10, 3, 0.9f), false},
        {"overlap 0.29", box(0, 0, 10, 2.9f, 0.9f), true},
        {"touching edges", box(10, 0, 10, 10, 0.9f), true},
        {"identical box", box(0, 0, 10, 10, 0.9f), false},
        {"disjoint", box(50, 50, 5, 5, 0.9f), true},
    };
    for (const Case& c : cases) {
        const auto kept = select_candidates({first, c.later});
        EXPECT_EQ(kept.size(), c.survives ? 2u : 1u) << c.what << " ratio " << overlap_ratio(first, c.later);
        EXPECT_FLOAT_EQ(kept[0].score, 0.99f) << c.what;
    }
    // A ratio that is not a number (infinite areas) removes the later candidate.
    const FaceCandidate huge = box(0, 0, 3e38f, 3e38f, 0.99f);
    // 3e38 fits in a float but its square overflows to infinity. The combined area becomes
    // infinity minus infinity, which is NaN.
    EXPECT_TRUE(std::isnan(overlap_ratio(huge, huge)));
    EXPECT_EQ(select_candidates({huge, box(0, 0, 3e38f, 3e38f, 0.9f)}).size(), 1u);
}

TEST(FaceDetection, SuppressionComparesWithSurvivorsOnly) {
    // B overlaps A heavily and is removed; C overlaps only B, so it stays.
    const auto kept = select_candidates({box(0, 0, 10, 10, 0.9f), box(2, 0, 10, 10, 0.8f), box(11, 0, 10, 10, 0.7f)});
    // A and B share 8 of their 10 columns, a ratio of 80 / 120 or about 0.67, so B goes. C starts
    // at 11, past A's right edge at 10, so A does not touch it.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_FLOAT_EQ(kept[1].x, 11);
}

TEST(FaceDetection, NoLimitOnTheNumberOfFaces) {
    std::vector<FaceCandidate> many;
    // Boxes 10 wide placed every 20 pixels do not touch, so all 300 must come through; a cap on
    // the count would show here.
    for (int i = 0; i < 300; ++i) many.push_back(box(20.0f * i, 0, 10, 10, 0.9f));
    EXPECT_EQ(select_candidates(many).size(), 300u);
}

TEST(FaceDetection, TensorHoldsBlueGreenRedAtTheTopLeft) {
    // Red values are in the tens, green in the twenties and blue in the thirties, each rising by
    // one per pixel. A value read from the tensor thus tells both its channel and its pixel.
    imaging::RgbImage image{3, 2, {10, 20, 30, 11, 21, 31, 12, 22, 32, 13, 23, 33, 14, 24, 34, 15, 25, 35}};
    const FloatTensor t = detector_tensor(image, {4, 4});
    ASSERT_EQ(t.shape, (std::vector<int>{1, 3, 4, 4}));
    ASSERT_EQ(t.values.size(), 48u);
    // The channels are stored one after the other, each row by row. Channel 2, row 1, column 2 is
    // index (2 * 4 + 1) * 4 + 2 = 38, the red value of the picture's last pixel.
    auto at = [&](int ch, int y, int x) { return t.values[(ch * 4 + y) * 4 + x]; };
    EXPECT_EQ(at(0, 0, 0), 30);  // blue
    EXPECT_EQ(at(1, 0, 0), 20);  // green
    EXPECT_EQ(at(2, 0, 0), 10);  // red
    EXPECT_EQ(at(2, 1, 2), 15);
    EXPECT_EQ(at(0, 0, 3), 0);   // padding column
    EXPECT_EQ(at(1, 3, 0), 0);   // padding row
    // A tensor smaller than the picture cuts it off.
    const FloatTensor small = detector_tensor(image, {2, 1});
    // A size of 2 x 1 leaves two pixels in three channels. The values are 30, 31, 20, 21, 10, 11,
    // so index 1 is the blue of the second pixel.
    ASSERT_EQ(small.values.size(), 6u);
    EXPECT_EQ(small.values[1], 31);
}

}  // namespace
}  // namespace kestil::faces
