// Parameters that normalisation would have corrected (a stored edit that never went
// through it, or an effect-preview candidate): no kernel may read or write outside the
// picture, run without end or leave a weight outside 0..1. Run under the sanitizers
// (KESTIL_SANITIZE) this also proves the memory accesses.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "media/geometry/crop.h"
#include "media/geometry/red_eye.h"
#include "media/geometry/retouch.h"
#include "media/geometry/straighten.h"
#include "media/kernels/blur_params.h"
#include "media/kernels/focus.h"
#include "media/kernels/gaussian_blur.h"
#include "media/kernels/rotate_bilinear.h"
#include "tests/media/test_pictures.h"

namespace kestil::media {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Values to put in any parameter: not a number, infinite, zero of either sign, negative, far too
// large, tiny, and just outside the 0..1 range.
const double kWild[] = {kNan, kInf, -kInf, 0.0, -0.0, -1.0, -1e300, 1e300, 1e-300, 2.5, -0.5, 1e9};

// Counts whole pixels only: the test on i + 2 skips an incomplete last triple, and an empty buffer
// is grey. Adding to i avoids the wrap that subtracting from a small unsigned size would give.
bool is_grey(const Bytes& rgb) {
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
        if (rgb[i] != rgb[i + 1] || rgb[i + 1] != rgb[i + 2]) return false;
    return true;
}

TEST(UnnormalisedInput, FocusWeightsStayInRange) {
    for (double size : kWild) {
        for (double v : kWild) {
            const double radial = radial_focus_weight(3, 4, v, 2.0, size * 10);
            // A comparison with NaN is false, so a NaN weight fails here just as one outside the
            // range does.
            EXPECT_TRUE(radial >= 0 && radial <= 1) << size << " " << v;
            const double grad = grad_focus_weight(3, 10, v, size, v);
            EXPECT_TRUE(grad >= 0 && grad <= 1) << size << " " << v;
        }
    }
}

// The scene has strongly coloured blocks (250 red, 10 green), so it is grey afterwards only if the
// effect reached each pixel, the centre included.
TEST(UnnormalisedInput, FocusOfSizeZeroIsTheFullEffect) {
    auto pic = testing::scene_picture(40, 30);
    apply_focus(pic.rgb, 40, 30, FocusParams{FocusKind::bw, 0.5, 0.5, 0.0, 0.5}, 40);
    EXPECT_TRUE(is_grey(pic.rgb));
}

TEST(UnnormalisedInput, FocusWithAnyNumbersFinishes) {
    const auto pic = testing::scene_picture(33, 21);
    for (FocusKind kind : {FocusKind::bw, FocusKind::soft, FocusKind::grad}) {
        for (double v : kWild) {
            // Each of the four sets puts the wild number in a different place and keeps the others
            // ordinary; the first also puts it in the nested list.
            for (const FocusParams& f : {FocusParams{kind, v, 0.5, 0.3, 0.5, {v, 1, 1}}, FocusParams{kind, 0.5, v, 0.3, 0.5},
                                         FocusParams{kind, 0.5, 0.5, v, 0.5}, FocusParams{kind, 0.5, 0.5, 0.3, v}}) {
                Bytes p = pic.rgb;
                apply_focus(p, 33, 21, f, 33);
                // Here the parameters are ordinary and the wild number is the last argument
                // instead. It runs on the bytes left by the call before.
                apply_focus(p, 33, 21, FocusParams{kind, 0.5, 0.5, 0.3, 0.5}, v);
                // The size is the only thing asserted. Reaching this line shows that both calls
                // ended.
                EXPECT_EQ(p.size(), pic.rgb.size());
            }
        }
    }
}

TEST(UnnormalisedInput, HugeSigmasBlurInBoundedTime) {
    const auto pic = testing::noise_picture(300, 200, 1);
    // An infinite sigma, two finite ones and the limit itself must all return a full picture, with
    // the same bytes from the default path as from the scalar one.
    for (double sigma : {kInf, 1e300, 5e6, kMaxBlurSigma}) {
        const Bytes out = gaussian_blur(pic.rgb, 300, 200, sigma).to_vector();
        ASSERT_EQ(out.size(), pic.rgb.size()) << sigma;
        EXPECT_EQ(out, gaussian_blur(pic.rgb, 300, 200, sigma, Isa::scalar).to_vector()) << sigma;
    }
    // A sigma that is NaN, negative or zero means no blur: the picture comes back byte for byte.
    for (double sigma : {kNan, -kInf, -3.0, 0.0}) EXPECT_EQ(gaussian_blur(pic.rgb, 300, 200, sigma).to_vector(), pic.rgb) << sigma;
}

TEST(UnnormalisedInput, RotationWithAnyNumbersSamplesInsideTheSource) {
    const auto pic = testing::noise_picture(17, 11, 2);
    for (double a : kWild) {
        for (double b : kWild) {
            // The two numbers are tried as the centre, as cosine and sine, and mixed with ordinary
            // values, once with a zoom of zero. The output is not asserted; the call only has to
            // finish and stay within its buffers.
            for (const Rotation& r : {Rotation{a, b, 1, 0, 1}, Rotation{8.5, 5.5, a, b, 1}, Rotation{8.5, 5.5, 0.9, 0.1, a},
                                      Rotation{a, 5.5, 0.9, b, 0.0}}) {
                Bytes out(pic.rgb.size());
                rotate_bilinear_rows(out, pic.rgb, 17, 11, r);
            }
        }
        // A window that fits the picture gives a full-sized result for each angle, even NaN, and
        // not the empty one that means refusal.
        EXPECT_EQ(straighten(pic.rgb, 17, 11, a, PixelRect{0, 0, 17, 11}).size(), pic.rgb.size()) << a;
    }
    // A window outside the picture is refused, not read.
    EXPECT_TRUE(straighten(pic.rgb, 17, 11, 3, PixelRect{10, 0, 18, 11}).empty());
    // Room for one pixel, while the 2x2 window below needs 12 bytes. The buffer must still be all
    // zeros afterwards.
    Bytes small(3);
    rotate_bilinear_window(small, pic.rgb, 17, 11, Rotation{}, PixelRect{0, 0, 2, 2});  // output too short: nothing
    EXPECT_EQ(small, Bytes(3));
}

TEST(UnnormalisedInput, CropAlwaysKeepsAPixelInside) {
    for (double a : kWild)
        for (double b : kWild) {
            // Using the pair as {a, b, b, a} gives reversed, equal and NaN edges. The right and
            // bottom edges are exclusive, so the strict comparisons below mean at least one pixel
            // remains.
            const PixelRect r = crop_rect(40, 30, {a, b, b, a});
            EXPECT_LT(r.x0, r.x1);
            EXPECT_LE(r.x1, 40u);
            EXPECT_LT(r.y0, r.y1);
            EXPECT_LE(r.y1, 30u);
        }
    // With nothing usable the result is the top left pixel; infinite edges, on the next line, are
    // clamped to the whole picture.
    EXPECT_EQ(crop_rect(40, 30, {kNan, kNan, kNan, kNan}), (PixelRect{0, 0, 1, 1}));
    EXPECT_EQ(crop_rect(40, 30, {-kInf, -kInf, kInf, kInf}), (PixelRect{0, 0, 40, 30}));
}

TEST(UnnormalisedInput, SpotsOutsideThePictureAreClipped) {
    const auto pic = testing::scene_picture(23, 19);
    for (double a : kWild) {
        for (double b : kWild) {
            // A fresh copy for each pair, which the five edits then change one after another.
            Bytes p = pic.rgb;
            remove_red_eye(p, 23, 19, {a, 0.5, b, 0.3});
            remove_red_eye(p, 23, 19, {0.5, a, 0.3, b});
            retouch_spot(p, 23, 19, {a, 0.5, b, 0.5, 0.2});
            retouch_spot(p, 23, 19, {0.5, 0.5, a, b, 0.3});
            retouch_spot(p, 23, 19, {0.5, 0.5, 0.6, 0.6, a});
            EXPECT_EQ(p.size(), pic.rgb.size());
        }
    }
    // A spot with a NaN position touches nothing.
    Bytes p = pic.rgb;
    // All three calls work on one copy, so a single changed byte in any of them fails the
    // comparison. The last has its NaN in the fifth number, not in a position.
    remove_red_eye(p, 23, 19, {kNan, 0.5, 0.3, 0.3});
    retouch_spot(p, 23, 19, {kNan, 0.5, 0.5, 0.5, 0.3});
    retouch_spot(p, 23, 19, {0.5, 0.5, 0.5, 0.5, kNan});
    EXPECT_EQ(p, pic.rgb);
}

}  // namespace
}  // namespace kestil::media
