// The edge cases of the kernels: pictures one pixel long, uniform pictures, neutral
// amounts, the identity rotation, focus kinds that do nothing and where each focus acts.
#include <gtest/gtest.h>

#include "media/geometry/crop.h"
#include "media/geometry/red_eye.h"
#include "media/geometry/retouch.h"
#include "media/geometry/straighten.h"
#include "media/kernels/focus.h"
#include "media/kernels/gaussian_blur.h"
#include "media/kernels/rotate_bilinear.h"
#include "media/kernels/unsharp_glow.h"
#include "tests/media/test_pictures.h"

namespace kestil::media {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::array<std::uint8_t, 3> at(const Bytes& rgb, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t{y} * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

TEST(KernelEdges, BlurLeavesSinglePixelsAndUniformPicturesAlone) {
    for (Isa isa : {Isa::scalar, best_isa()}) {
        for (double sigma : {0.5, 1.9, 2.0, 30.0}) {
            const Bytes one{12, 200, 77};
            EXPECT_EQ(gaussian_blur(one, 1, 1, sigma, isa).to_vector(), one) << sigma;
            const Bytes row{5, 6, 7, 5, 6, 7};
            EXPECT_EQ(blur_rows(row, 1, sigma, isa).to_vector(), row) << "rows one pixel long, sigma " << sigma;
            const Bytes flat(70 * 45 * 3, 143);
            EXPECT_EQ(gaussian_blur(flat, 70, 45, sigma, isa).to_vector(), flat) << sigma;
        }
    }
}

TEST(KernelEdges, BlurRepeatsTheBorderPixel) {
    // One white column at the left edge of black: repeating it adds white weight beyond the
    // edge, so the edge column stays brighter than its neighbour.
    Bytes pic(9 * 3, 0);
    pic[0] = pic[1] = pic[2] = 255;
    const Bytes out = blur_rows(pic, 9, 1.0).to_vector();
    EXPECT_GT(out[0], out[3]);
    EXPECT_GT(out[0], 128);
    EXPECT_TRUE(gaussian_blur(Bytes(5), 3, 3, 1.0).empty()) << "a short buffer gives nothing";
}

TEST(KernelEdges, NeutralBlendAmountsChangeNothingAndWhiteStaysWhite) {
    const auto pic = testing::noise_picture(40, 30, 3);
    const Bytes blurred = gaussian_blur(pic.rgb, 40, 30, 2.5).to_vector();
    Bytes p = pic.rgb;
    unsharp_rows(p, blurred, 0.0f);
    EXPECT_EQ(p, pic.rgb);
    glow_blend_rows(p, blurred, 0.0f);
    EXPECT_EQ(p, pic.rgb);
    Bytes white(300, 255);
    glow_blend_rows(white, Bytes(300, 255), 0.7f / 255.0f);
    EXPECT_EQ(white, Bytes(300, 255));
}

TEST(KernelEdges, TheIdentityRotationReproducesTheSource) {
    const auto pic = testing::noise_picture(37, 23, 9);
    Bytes out(pic.rgb.size(), 7);
    rotate_bilinear_rows(out, pic.rgb, 37, 23, Rotation{18.5, 11.5, 1.0, 0.0, 1.0});
    EXPECT_EQ(out, pic.rgb);
    EXPECT_EQ(straighten(pic.rgb, 37, 23, 0.0, PixelRect{0, 0, 37, 23}), pic.rgb);
}

TEST(KernelEdges, StraightenZoomCoversTheFrame) {
    const double t = 10 * 0.017453292519943295;
    EXPECT_DOUBLE_EQ(straighten_zoom(400, 300, 10), std::cos(t) + 4.0 / 3.0 * std::sin(t));
    EXPECT_EQ(straighten_zoom(300, 400, -10), straighten_zoom(400, 300, 10));
    EXPECT_EQ(straighten_zoom(400, 300, 0), 1.0);
}

TEST(KernelEdges, CropRounding) {
    const struct {
        std::array<double, 4> crop;
        PixelRect rect;
    } cases[] = {
        {{0, 0, 1, 1}, {0, 0, 40, 30}},
        {{0.5, 0.5, 0.5, 0.5}, {20, 15, 21, 16}},       // narrower than a pixel: one pixel
        {{1.0, 1.0, 1.0, 1.0}, {39, 29, 40, 30}},       // left at 1 keeps the last column
        {{0.0125, 0.0, 0.5125, 1}, {1, 0, 21, 30}},     // 0.5 and 20.5 round away from zero
        {{0.3, 0.2, 0.1, 0.1}, {12, 6, 13, 7}},         // inverted: one pixel at the start
        {{-3, -1, 9, 7}, {0, 0, 40, 30}},               // outside 0..1: clamped to the picture
    };
    for (const auto& c : cases) EXPECT_EQ(crop_rect(40, 30, c.crop), c.rect) << c.crop[0] << "," << c.crop[2];
}

TEST(KernelEdges, RedEyeLowersOnlyRedAboveTheRoundedUpMean) {
    Bytes pic{200, 10, 13, 11, 10, 13, 12, 10, 13};  // three pixels in a row
    remove_red_eye(pic, 3, 1, {0.5, 0.5, 0.5, 0.5});
    EXPECT_EQ(pic, (Bytes{12, 10, 13, 11, 10, 13, 12, 10, 13}));  // (10 + 13) rounded up is 12
}

TEST(KernelEdges, RetouchSkipsPixelsWhoseSourceIsOutside) {
    auto pic = testing::scene_picture(30, 30);
    const Bytes before = pic.rgb;
    // Spot at the left edge copied from further left: the left part has no source.
    retouch_spot(pic.rgb, 30, 30, {0.1, 0.5, -0.1, 0.5, 0.2});
    for (std::uint32_t y = 0; y < 30; ++y)
        for (std::uint32_t x = 0; x < 6; ++x) EXPECT_EQ(at(pic.rgb, 30, x, y), at(before, 30, x, y)) << x << "," << y;
    EXPECT_NE(pic.rgb, before);
}

TEST(KernelEdges, FocusKindsThatDoNothing) {
    EXPECT_EQ(focus_kind("BW"), FocusKind::none);
    EXPECT_EQ(focus_kind("Soft"), FocusKind::none);
    EXPECT_EQ(focus_kind("vignette"), FocusKind::none);
    EXPECT_EQ(focus_kind("grad"), FocusKind::grad);
    const auto pic = testing::scene_picture(50, 40);
    Bytes p = pic.rgb;
    apply_focus(p, 50, 40, FocusParams{FocusKind::none, 0.5, 0.5, 0.5, 1.0}, 50);
    EXPECT_EQ(p, pic.rgb);
    apply_focus(p, 50, 40, FocusParams{FocusKind::grad, 0.5, 0.5, 0.5, 0.0}, 50);
    EXPECT_EQ(p, pic.rgb) << "grad with amount 0";
}

TEST(KernelEdges, GradLeavesRowsBelowTheBandAndIsHalfOnTheLine) {
    EXPECT_EQ(grad_focus_weight(29, 40, 0.5, 0.2, 1.0), 0.0);   // centre 29.5 is 9.5 rows below 20
    EXPECT_EQ(grad_focus_weight(0, 40, 0.5, 0.2, 0.8), 0.8);    // far above: full times amount
    EXPECT_EQ(grad_focus_weight(19, 40, 0.4875, 0.2, 1.0), 0.5);  // centre 19.5 on the line
}

TEST(KernelEdges, BwKeepsTheCentreInColourAndGreysTheCorners) {
    const auto pic = testing::scene_picture(60, 60);
    Bytes p = pic.rgb;
    apply_focus(p, 60, 60, FocusParams{FocusKind::bw, 0.5, 0.5, 0.5, 0.5}, 60);
    EXPECT_EQ(at(p, 60, 30, 30), at(pic.rgb, 60, 30, 30));  // inside radius 15
    for (auto [x, y] : {std::pair{0u, 0u}, {59u, 0u}, {0u, 59u}, {59u, 59u}}) {
        const auto c = at(p, 60, x, y);
        EXPECT_EQ(c[0], c[1]);
        EXPECT_EQ(c[1], c[2]);
    }
    EXPECT_EQ(radial_focus_weight(30, 30, 30, 30, 30), 0.0);
    EXPECT_EQ(radial_focus_weight(0, 0, 30, 30, 30), 1.0);
}

}  // namespace
}  // namespace kestil::media
