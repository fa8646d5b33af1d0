// The whole render: the decode hint, the output size, the effect scale, edits that refer
// to the upright picture, identical bytes on 1 and 16 threads, and edits that skipped
// normalisation.
#include <gtest/gtest.h>

#include <oneapi/tbb/task_arena.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "edit/render/decode_and_geometry.h"
#include "edit/render/decode_for_render.h"
#include "edit/render/kernel_params.h"
#include "edit/render/render_edit.h"
#include "edit/tone/apply_tone.h"
#include "tests/edit/support/edit_samples.h"
#include "tests/support/image_fixtures.h"

namespace kestil::edit {
namespace {

namespace fx = imaging::testing;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The crop goes in exactly as given, without normalisation, so the tests can pass inverted,
// infinite or NaN edges.
Edit with_crop(Crop c) {
    Edit e;
    e.crop = c;
    return e;
}

std::string photo_1200() {
    return fx::convert_fixture("render-1200.jpg", "-size 1200x900 plasma:fractal -seed 5 -quality 90");
}

// The hint is the target divided by the smaller of the crop's two fractions, each raised to at
// least 0.01. Half the width at 256 asks for 256 / 0.5 = 512, and an empty crop for 256 / 0.01 =
// 25600. Target 0 means full size, results beyond 32 bits are clamped, and an infinite crop
// divides down to 0.
TEST(RenderEdit, DecodeHintAsksForWhatTheCropNeeds) {
    const struct {
        Edit edit;
        std::uint32_t target;
        std::uint32_t hint;
    } cases[] = {
        {Edit{}, 0, kFullSizeHint},
        {Edit{}, 256, 256},
        {with_crop({0.25, 0, 0.75, 1}), 256, 512},          // half the width: twice the target
        {with_crop({0, 0.1, 1, 0.4}), 300, 1000},           // 0.3 of the height (0.30000000000000004)
        {with_crop({0.5, 0.5, 0.5, 0.5}), 256, 25600},      // raised to 0.01
        {with_crop({0.9, 0.9, 0.1, 0.1}), 256, 25600},      // inverted: raised to 0.01
        {with_crop({kNan, 0, 1, 1}), 256, 25600},           // not a number: 0.01
        {with_crop({0, 0, 1, 1}), 4294967295u, kFullSizeHint},
        {with_crop({0, 0, 0.001, 0.001}), 100000000, kFullSizeHint},  // clamped to 32 bits
        {with_crop({0, 0, kInf, kInf}), 256, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_hint(c.edit, c.target), c.hint) << c.target;
}

TEST(RenderEdit, ShrinksToTheTargetAndNeverEnlarges) {
    const std::string photo = photo_1200();
    // Target 0 sets no limit. Otherwise the longer side is brought to the target, so 1200 x 900 at
    // 256 gives 256 x 192, and a target of 5000 leaves the photo as it is.
    const struct {
        std::uint32_t target;
        std::uint32_t w, h;
    } cases[] = {{0, 1200, 900}, {256, 256, 192}, {1000, 1000, 750}, {5000, 1200, 900}};
    for (const auto& c : cases) {
        auto image = render_edit(photo, Edit{}, c.target);
        ASSERT_TRUE(image.ok()) << c.target;
        EXPECT_EQ(image->width, c.w) << c.target;
        EXPECT_EQ(image->height, c.h) << c.target;
    }
}

TEST(RenderEdit, EffectScaleIsTheWholePhotoInOutputPixels) {
    const std::string photo = photo_1200();
    // Crop to the left half at target 200: hint 400 decodes at 1/2 (600 x 450), the crop keeps
    // 300 x 450, the resize makes it 133 x 200; the whole photo is 600 * 133 / 300 output pixels.
    auto cropped = decode_and_geometry(photo, with_crop({0, 0, 0.5, 1}), 200);
    ASSERT_TRUE(cropped.ok());
    EXPECT_EQ(cropped->image.width, 133u);
    EXPECT_EQ(cropped->image.height, 200u);
    // Here the scale is 266: the cropped output is 133 pixels wide, and the whole photo would be
    // twice that. Radii tied to it therefore look the same on a crop as on the full picture.
    EXPECT_DOUBLE_EQ(cropped->effect_scale, 600.0 * 133 / 300);
    // Smaller than the target: the decoded size times the straighten zoom.
    Edit turned;
    turned.straighten = 5;
    auto whole = decode_and_geometry(photo, turned, 0);
    ASSERT_TRUE(whole.ok());
    const double t = 5 * 0.017453292519943295;
    // The zoom that hides the empty corners of a 4:3 picture turned by 5 degrees is about 0.9962 +
    // 4/3 * 0.0872 = 1.1124, so the scale is near 1335. The comparison is exact, so the degree
    // factor and the order of the operations matter.
    EXPECT_EQ(whole->effect_scale, 1200 * (std::cos(t) + 4.0 / 3.0 * std::sin(t)));
}

TEST(RenderEdit, CropAndRedEyeReferToTheUprightPicture) {
    const std::string plain = fx::convert_fixture("render-quad.jpg", fx::kQuad + " -quality 95");
    const std::string six = fx::with_orientation("render-quad-6.jpg", plain, 6);
    // Upright, orientation 6 puts blue top left and red top right (48 x 64).
    auto blue = render_edit(six, with_crop({0, 0, 0.5, 0.5}), 0);
    ASSERT_TRUE(blue.ok());
    EXPECT_EQ(blue->width, 24u);
    EXPECT_EQ(blue->height, 32u);
    // The point is the middle of the 24 x 32 crop, where JPEG blur from the neighbouring quarters
    // does not reach. The tolerance of 24 covers compression.
    EXPECT_TRUE(fx::near(fx::pixel(*blue, 12, 16), fx::kBlue, 24)) << fx::describe(fx::pixel(*blue, 12, 16));
    Edit eye;
    // On the 48 x 64 upright picture 0.75 and 0.25 give column 36, row 16, the middle of the red
    // quarter. Row 56 lies far below the eye and must stay green.
    eye.redeye.push_back({0.75, 0.25, 0.2, 0.2});
    auto fixed = render_edit(six, eye, 0);
    ASSERT_TRUE(fixed.ok());
    EXPECT_LT(fx::pixel(*fixed, 36, 16).r, 40) << "red lowered where the upright picture is red";
    EXPECT_TRUE(fx::near(fx::pixel(*fixed, 36, 56), fx::kGreen, 24));
}

// Turns on geometry, retouching, tone, an effect, sharpen, glow and focus at once, so one render
// passes through all these stages. The thread test swaps the focus kind to reach the other
// variants.
Edit everything() {
    Edit e;
    e.crop = Crop{0.05, 0.1, 0.93, 0.97};
    e.straighten = -4.2;
    e.redeye.push_back({0.3, 0.3, 0.05, 0.04});
    e.retouch.push_back({0.6, 0.6, 0.63, 0.58, 0.08});
    e.fill = 0.2;
    e.temp = -0.3;
    e.saturation = 0.4;
    e.effect = "warm";
    e.sharpen = 0.7;
    e.glow = 0.4;
    e.focus = Focus{"soft", 0.4, 0.5, 0.3, 0.9, std::nullopt};
    return e;
}

TEST(RenderEdit, TheWholeRenderGivesTheSameBytesOnOneAndSixteenThreads) {
    const std::string photo = photo_1200();
    for (std::uint32_t target : {0u, 700u}) {
        for (const char* kind : {"soft", "bw", "grad"}) {
            Edit e = everything();
            e.focus->kind = kind;
            std::vector<std::uint8_t> bytes[2];
            int i = 0;
            for (int threads : {1, 16}) {
                // The arena caps the threads available to the parallel loops started inside it, so
                // the same call runs once on a single thread and once on up to sixteen.
                oneapi::tbb::task_arena arena(threads);
                arena.execute([&] {
                    auto image = render_edit(photo, e, target);
                    // A failed assertion leaves only the lambda, not the test. The buffer then
                    // stays empty and the checks after the loop report it.
                    ASSERT_TRUE(image.ok());
                    bytes[i++] = std::move(image->pixels);
                });
            }
            // Two empty buffers would compare equal, so the first must be shown to hold pixels.
            EXPECT_FALSE(bytes[0].empty());
            EXPECT_TRUE(bytes[0] == bytes[1]) << target << " " << kind;
        }
    }
}

TEST(RenderEdit, ParallelToneGivesTheBytesOfTheSinglePass) {
    // 300005 bytes are 100001 whole pixels and two bytes over, so the parallel version has to
    // treat an incomplete last pixel as the single pass does.
    std::vector<std::uint8_t> pixels(3 * 100001 + 2);
    // Multiplying by a large odd constant and keeping some middle bits scatters the values, yet
    // gives the same bytes on each run.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    auto expected = pixels;
    const Edit e = everything();
    // Both functions work in place, which is why the input was copied first.
    apply_tone(e, expected);
    apply_tone_parallel(e, pixels);
    EXPECT_TRUE(pixels == expected);
}

TEST(RenderEdit, AmountsBeyondTheFloatRangeStayFinite) {
    EXPECT_EQ(unsharp_amount(kInf), FLT_MAX);
    EXPECT_EQ(unsharp_amount(1e300), FLT_MAX);
    EXPECT_EQ(unsharp_amount(0.5), 1.0f);
    EXPECT_EQ(glow_factor(1.0), static_cast<float>(0.7) / 255.0f);
    for (double g : {kInf, 1e300, 1e38}) {
        const float k = glow_factor(g);
        // The factor has to survive two multiplications by 255, so it may not exceed about FLT_MAX
        // / 65025, or 5.2e33. An amount of 1e38 fits a float but would give 2.7e35 unclamped, and
        // the product would be infinite.
        EXPECT_TRUE(std::isfinite(255.0f * (255.0f * k))) << g;
    }
    // Not a number gives a usable blur radius, 1.0 for glow and 0.5 for sharpen, while 3000 stops
    // at the upper limits of 20.0 and 1.5.
    EXPECT_EQ(glow_sigma(kNan), 1.0);
    EXPECT_EQ(sharpen_sigma(kNan), 0.5);
    EXPECT_EQ(glow_sigma(3000), 20.0);
    EXPECT_EQ(sharpen_sigma(3000), 1.5);
}

TEST(RenderEdit, InfiniteSharpenAndGlowGiveDefinedBytes) {
    const imaging::RgbImage flat{40, 30, std::vector<std::uint8_t>(40 * 30 * 3, 120)};
    Edit sharp;
    sharp.sharpen = kInf;
    auto sharpened = apply_geometry(flat, sharp, 0);
    ASSERT_TRUE(sharpened.ok());
    // A flat picture minus its blur is 0. Infinity times 0 would be not a number, whereas the
    // finite clamped amount times 0 leaves each byte at 120.
    EXPECT_EQ(sharpened->image.pixels, flat.pixels) << "a flat picture has nothing to sharpen";
    Edit glowing;
    glowing.glow = kInf;
    auto glowed = apply_geometry(flat, glowing, 0);
    ASSERT_TRUE(glowed.ok());
    // Any light added with a huge factor drives 120 up to the limit, where it must stop at 255 and
    // not wrap round.
    EXPECT_EQ(glowed->image.pixels, std::vector<std::uint8_t>(flat.pixels.size(), 255));
    const imaging::RgbImage white{40, 30, std::vector<std::uint8_t>(40 * 30 * 3, 255)};
    auto still_white = apply_geometry(white, glowing, 0);
    ASSERT_TRUE(still_white.ok());
    EXPECT_EQ(still_white->image.pixels, white.pixels);
}

TEST(RenderEdit, EditsThatSkippedNormalisationStillRender) {
    auto decoded = decode_for_render(fx::convert_fixture("render-small.png", "-size 48x36 plasma:fractal -seed 9", "PNG24:"),
                                     kFullSizeHint);
    ASSERT_TRUE(decoded.ok());
    const imaging::RgbImage source = std::move(decoded).value();
    // The fixed seed makes the sequence repeatable, so the index printed with a failure leads back
    // to the same edit.
    testing::EditSampler sampler(2024, /*wild=*/true);
    for (int i = 0; i < 400; ++i) {
        const Edit e = sampler.next();
        for (std::uint32_t target : {0u, 20u}) {
            // The source is const and serves all 800 runs, so one edit cannot leave traces for the
            // next.
            auto out = apply_geometry(source, e, target);
            ASSERT_TRUE(out.ok()) << i;
            // Tone and focus run after the geometry because they need its output picture and the
            // effect scale it worked out.
            apply_tone_and_focus(out->image, e, out->effect_scale);
            EXPECT_GE(out->image.width, 1u) << i;
            EXPECT_GE(out->image.height, 1u) << i;
            EXPECT_LE(out->image.width, 48u) << i;
            // The cast comes first so that the product is formed in size_t and not in 32 bits.
            EXPECT_EQ(out->image.pixels.size(), std::size_t{out->image.width} * out->image.height * 3) << i;
            // Target 0 sets no limit, so the bound holds only for the run at 20.
            if (target) {
                EXPECT_LE(std::max(out->image.width, out->image.height), target) << i;
            }
        }
    }
}

}  // namespace
}  // namespace kestil::edit
