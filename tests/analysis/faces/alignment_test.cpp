// Alignment to the 112 x 112 template: the similarity estimate, where landmarks land, black outside
// the picture, the channel order of the aligned tensor, and degenerate landmarks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analysis/faces/face_alignment.h"
#include "common/i18n.h"

namespace kestil::faces {
namespace {

// Checks estimate_similarity and sample_aligned_face against pictures whose samples can be
// predicted. template_landmarks moves the alignment template by a known rotation, scale and shift,
// the estimate must recover that map, and sampling then runs from template coordinates back into
// the picture. On the picture from ramp, the red and green planes of the result hold the source x
// and y, so a sampled colour can be compared directly with a landmark position. The remaining
// tests cover pixels outside the picture and landmarks for which no map can be found.
constexpr std::size_t kPlane = kAlignedSide * kAlignedSide;

// A 256 x 256 picture whose red value is x and green value is y, blue a constant: bilinear samples of
// it read back the sampled source point exactly.
imaging::RgbImage ramp() {
    // The side of 256 is the largest at which each coordinate (0 to 255) still fits in a byte, so
    // the ramps never wrap.
    imaging::RgbImage image{256, 256, std::vector<std::uint8_t>(256 * 256 * 3)};
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            std::uint8_t* p = image.pixels.data() + (y * 256 + x) * 3;
            p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(y), p[2] = 77;
        }
    return image;
}

// Applies one similarity to the five template points and returns them as x, y pairs. With angle 0
// and scale 1 the result is the template moved by (tx, ty).
std::array<float, 10> template_landmarks(double angle, double scale, double tx, double ty) {
    std::array<float, 10> out{};
    const double c = std::cos(angle) * scale, s = std::sin(angle) * scale;
    for (int k = 0; k < 5; ++k) {
        const double x = kAlignmentTemplate[k].x, y = kAlignmentTemplate[k].y;
        out[2 * k] = static_cast<float>(c * x - s * y + tx);
        out[2 * k + 1] = static_cast<float>(s * x + c * y + ty);
    }
    return out;
}

// The aligned tensor's channel `ch` at the fractional output point (u, v), by bilinear interpolation.
double sample(const std::vector<float>& t, int ch, double u, double v) {
    // No bounds are checked here: (u, v) must lie at least one pixel inside the right and bottom
    // edges, because the neighbours u0 + 1 and v0 + 1 are read too.
    const int u0 = static_cast<int>(std::floor(u)), v0 = static_cast<int>(std::floor(v));
    const double fu = u - u0, fv = v - v0;
    // The tensor is planar: a whole 112 x 112 plane for each channel, row by row. Channel 1 at (3,
    // 2) is therefore at 12544 + 2 * 112 + 3 = 12771.
    auto at = [&](int x, int y) { return t[ch * kPlane + y * kAlignedSide + x]; };
    return at(u0, v0) * (1 - fu) * (1 - fv) + at(u0 + 1, v0) * fu * (1 - fv) + at(u0, v0 + 1) * (1 - fu) * fv +
           at(u0 + 1, v0 + 1) * fu * fv;
}

TEST(FaceAlignment, LandmarksOnTheTemplateSampleTheSamePixels) {
    auto map = estimate_similarity(template_landmarks(0, 1, 0, 0));
    ASSERT_TRUE(map);
    EXPECT_NEAR(map->a, 1.0f, 1e-5);
    EXPECT_NEAR(map->b, 0.0f, 1e-5);
    const auto t = sample_aligned_face(ramp(), *map);
    ASSERT_EQ(t.size(), 3 * kPlane);
    for (int v = 0; v < kAlignedSide; v += 7)
        for (int u = 0; u < kAlignedSide; u += 5) {
            EXPECT_NEAR(t[v * kAlignedSide + u], u, 2e-3) << u << "," << v;
            EXPECT_NEAR(t[kPlane + v * kAlignedSide + u], v, 2e-3) << u << "," << v;
            EXPECT_FLOAT_EQ(t[2 * kPlane + v * kAlignedSide + u], 77) << u << "," << v;
        }
}

TEST(FaceAlignment, LandmarksLandOnTheTemplateWithinAPixel) {
    struct Case {
        double angle, scale, tx, ty;
    };
    // Landmarks must stay inside the 256 x 256 ramp. Outside it samples are black, and the value
    // read would no longer be a coordinate.
    const Case cases[] = {{0.3, 1.4, 40, 10}, {-0.6, 0.9, 90, 80}, {1.2, 1.2, 150, -20},
                          {3.0, 1.1, 200, 220}, {0.0, 0.5, 60, 60},  {-1.5, 1.6, 30, 200}};
    const auto image = ramp();
    for (const Case& c : cases) {
        const auto landmarks = template_landmarks(c.angle, c.scale, c.tx, c.ty);
        auto map = estimate_similarity(landmarks);
        ASSERT_TRUE(map);
        const auto t = sample_aligned_face(image, *map);
        for (int k = 0; k < 5; ++k) {
            // The source point sampled at template point k is where landmark k lies.
            const double sx = sample(t, 0, kAlignmentTemplate[k].x, kAlignmentTemplate[k].y);
            const double sy = sample(t, 1, kAlignmentTemplate[k].x, kAlignmentTemplate[k].y);
            EXPECT_NEAR(sx, landmarks[2 * k], 0.05) << "angle " << c.angle << " point " << k;
            EXPECT_NEAR(sy, landmarks[2 * k + 1], 0.05) << "angle " << c.angle << " point " << k;
        }
    }
}

TEST(FaceAlignment, NoisyLandmarksStillLandWithinAPixel) {
    auto landmarks = template_landmarks(0.2, 1.3, 50, 30);
    const float noise[] = {0.4f, -0.3f, -0.2f, 0.5f, 0.3f, 0.1f, -0.4f, -0.2f, 0.1f, 0.4f};
    // Ten shifted coordinates cannot in general be met exactly by a similarity, which has four
    // parameters. The fit leaves a remainder at each point, so the tolerance below is a full pixel
    // instead of 0.05.
    for (int i = 0; i < 10; ++i) landmarks[i] += noise[i];
    auto map = estimate_similarity(landmarks);
    ASSERT_TRUE(map);
    const auto t = sample_aligned_face(ramp(), *map);
    for (int k = 0; k < 5; ++k) {
        EXPECT_NEAR(sample(t, 0, kAlignmentTemplate[k].x, kAlignmentTemplate[k].y), landmarks[2 * k], 1.0);
        EXPECT_NEAR(sample(t, 1, kAlignmentTemplate[k].x, kAlignmentTemplate[k].y), landmarks[2 * k + 1], 1.0);
    }
}

TEST(FaceAlignment, OutsideThePictureIsBlack) {
    imaging::RgbImage grey{64, 64, std::vector<std::uint8_t>(64 * 64 * 3, 200)};
    // A pure shift: output pixel (u, v) reads source (u - 50, v - 60).
    auto map = estimate_similarity(template_landmarks(0, 1, -50, -60));
    ASSERT_TRUE(map);
    const auto t = sample_aligned_face(grey, *map);
    for (int ch = 0; ch < 3; ++ch) {
        EXPECT_EQ(t[ch * kPlane], 0) << ch;                                   // (0, 0) samples (-50, -60)
        EXPECT_NEAR(t[ch * kPlane + 100 * kAlignedSide + 100], 200, 1e-3) << ch;  // (100, 100) samples (50, 40)
    }
}

TEST(FaceAlignment, DegenerateLandmarksFail) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // In order: five coincident points, points spread by only 1e-5, a NaN coordinate, and x values
    // whose difference of 6e38 exceeds the float range. Each must give an error, not a map with
    // unusable numbers.
    const std::array<float, 10> cases[] = {
        {5, 5, 5, 5, 5, 5, 5, 5, 5, 5},
        {1e-5f, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {nan, 1, 2, 3, 4, 5, 6, 7, 8, 9},
        {3e38f, 1, -3e38f, 3, 4, 5, 6, 7, 8, 9},
    };
    for (const auto& landmarks : cases) {
        auto map = estimate_similarity(landmarks);
        ASSERT_FALSE(map);
        EXPECT_EQ(map.error().full_text(), i18n::tr("face.alignment_failed"));
    }
}

}  // namespace
}  // namespace kestil::faces
