// Tone tables, colour matrices and the tone pass, against the values they must give.
#include <gtest/gtest.h>

#include <vector>

#include "edit/tone/apply_tone.h"
#include "edit/tone/color_matrix.h"
#include "edit/tone/tone_curve.h"

namespace kestil::edit {
namespace {

using Pixel = std::array<std::uint8_t, 3>;

// Runs the fast pass and the reference on separate copies of one pixel, expects equal bytes and
// returns the fast result. Each test that goes through here therefore checks the two passes
// against each other as well as its own numbers. The check is an EXPECT because a fatal assertion
// cannot be used in a function that returns a value.
Pixel toned(const Edit& e, Pixel p) {
    std::vector<std::uint8_t> buf(p.begin(), p.end());
    apply_tone(e, buf);
    Pixel fast{buf[0], buf[1], buf[2]};
    std::vector<std::uint8_t> ref(p.begin(), p.end());
    apply_tone_reference(e, ref);
    EXPECT_EQ(fast, (Pixel{ref[0], ref[1], ref[2]}));
    return fast;
}

// The three tables lie end to end in one array, 256 entries for each channel, and the channel's
// numeric value picks the block: value 2 with i = 10 reads index 522. An i outside 0 to 255 would
// read another channel's table.
std::uint8_t entry(const ToneLuts& t, Channel c, int i) { return t[static_cast<int>(c) * 256 + i]; }

bool identity(const ToneLuts& t, Channel c) {
    for (int i = 0; i < 256; ++i)
        if (entry(t, c, i) != i) return false;
    return true;
}

// Blue at 255 becomes 216.75, a factor of 0.85. The red entries fit a factor of 1.15: 221 gives
// 254.15 and rounds to 254, while 222 gives 255.3, so from there on the table must stay at 255 and
// not wrap round.
TEST(ToneTables, TemperatureScalesRedAndBlueOnly) {
    Edit e;
    e.temp = 1;
    const ToneLuts t = build_tone_luts(e);
    EXPECT_EQ(entry(t, Channel::blue, 255), 217);  // round(216.75)
    EXPECT_EQ(entry(t, Channel::red, 221), 254);
    for (int i = 222; i < 256; ++i) EXPECT_EQ(entry(t, Channel::red, i), 255) << i;
    EXPECT_TRUE(identity(t, Channel::green));
}

// Each edit sets a single field, so an expected number depends on that one adjustment and on none
// of the others.
TEST(ToneTables, FillShadowsHighlights) {
    Edit fill;
    fill.fill = 1;
    EXPECT_EQ(entry(build_tone_luts(fill), Channel::green, 64), 148);
    EXPECT_EQ(entry(build_tone_luts(fill), Channel::green, 128), 223);
    Edit shadows;
    shadows.shadows = 1;
    EXPECT_EQ(entry(build_tone_luts(shadows), Channel::red, 64), 28);
    Edit highlights;
    highlights.highlights = 1;
    EXPECT_EQ(entry(build_tone_luts(highlights), Channel::blue, 180), 217);
}

// The stretch is (x - black) / (white - black). In byte units that is (i - 25.5) / 0.8: 25 falls
// below zero and is cut to 0, 26 gives 0.625 and rounds to 1, 27 gives 1.875 and rounds to 2, 128
// gives 128.125, and 255 gives about 287 and is cut to 255.
TEST(ToneTables, LevelStretch) {
    Edit e;
    e.contrast = Levels{0.1, 0.9};
    const ToneLuts t = build_tone_luts(e);
    for (Channel c : {Channel::red, Channel::green, Channel::blue}) {
        for (int i = 0; i <= 25; ++i) EXPECT_EQ(entry(t, c, i), 0) << i;
        EXPECT_EQ(entry(t, c, 26), 1);
        EXPECT_EQ(entry(t, c, 27), 2);
        EXPECT_EQ(entry(t, c, 128), 128);
        EXPECT_EQ(entry(t, c, 255), 255);
    }
}

// With black at 1 and white at 0 the same formula becomes (x - 1) / -1, which is 1 - x, so entry i
// must be 255 - i.
TEST(ToneTables, InvertedStretchInvertsAndAFlatOneIsAStep) {
    Edit inverted;
    inverted.contrast = Levels{1, 0};
    const ToneLuts t = build_tone_luts(inverted);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(entry(t, Channel::green, i), 255 - i) << i;

    Edit flat;  // white point on the black point: division by zero
    flat.contrast = Levels{0.5, 0.5};
    const ToneLuts s = build_tone_luts(flat);
    // The quotient is minus or plus infinity, which the limits turn into 0 or 255. No byte lies
    // exactly on 0.5, as that would be 127.5, so the step falls between 127 and 128.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(entry(s, Channel::red, i), i / 255.0 > 0.5 ? 255 : 0) << i;
    // Here entry 0 is 0 / 0, a NaN, which must come out as 0. Entry 1 is a positive number over
    // zero and must be 255.
    Edit at_zero;
    at_zero.contrast = Levels{0, 0};
    EXPECT_EQ(entry(build_tone_luts(at_zero), Channel::red, 0), 0);
    EXPECT_EQ(entry(build_tone_luts(at_zero), Channel::red, 1), 255);
}

// Calls the curve itself, before anything is rounded to bytes, with factors large enough to
// overflow to infinity.
TEST(ToneCurve, AlwaysWithinZeroAndOneForWildEdits) {
    Edit e;
    e.color = Rgb{1e308, -5, 1e-300};
    e.contrast = Levels{-1e308, 1e308};
    e.fill = 1e308;
    e.shadows = 1e308;
    e.highlights = 1e308;
    e.temp = -1e308;
    const ToneCurve curve(e);
    for (Channel c : {Channel::red, Channel::green, Channel::blue}) {
        for (int i = 0; i <= 1000; ++i) {
            const double v = curve(c, i / 1000.0);
            // Both comparisons are false for a NaN, so this condition rejects NaN as well as
            // values out of range.
            EXPECT_TRUE(v >= 0 && v <= 1) << i << " " << v;
        }
    }
}

// Effect names are matched with their case, so "Sepia" counts as unknown and gives no matrix, just
// as an empty edit does.
TEST(ToneMatrix, Effects) {
    EXPECT_FALSE(effect_matrix(Edit{}));
    Edit unknown;
    unknown.effect = "Sepia";
    EXPECT_FALSE(effect_matrix(unknown));

    Edit fbw;
    fbw.effect = "filtered_bw";
    const Matrix3 m = *effect_matrix(fbw);
    // The matrix is stored row by row. Three equal rows give red, green and blue the same output,
    // hence a grey, and the weights sum to 1, so white keeps its brightness.
    for (int row = 0; row < 3; ++row) {
        EXPECT_NEAR(m[row * 3 + 0], 0.428686, 1e-6);
        EXPECT_NEAR(m[row * 3 + 1], 0.538625, 1e-6);
        EXPECT_NEAR(m[row * 3 + 2], 0.032689, 1e-6);
    }
    Edit plain;
    plain.saturation = 0;
    EXPECT_FALSE(color_matrix(plain));
}

TEST(ToneMatrix, DegenerateFilterGivesNoMatrix) {
    Edit e;  // weights that sum to zero: only an edit that skipped normalisation holds one
    e.effect = "filtered_bw";
    e.effect_color = Rgb{-0.25, -0.25, -0.25};
    EXPECT_FALSE(color_matrix(e));
    Edit tint;
    tint.effect = "tint";
    tint.effect_color = Rgb{1e308, -1e308, 0};
    EXPECT_FALSE(color_matrix(tint));
    // Without a matrix the pass must leave the pixel as it was, not write zeros or limited
    // infinities.
    EXPECT_EQ(toned(tint, {10, 20, 30}), (Pixel{10, 20, 30}));
}

TEST(TonePass, PixelsOfTheEffectsAndSaturation) {
    struct Case {
        const char* name;
        Edit edit;
        Pixel in, out;
    };
    auto with = [](auto set) {
        Edit e;
        set(e);
        return e;
    };
    const Case cases[] = {
        {"sepia white", with([](Edit& e) { e.effect = "sepia"; }), {255, 255, 255}, {255, 255, 239}},
        {"warm white", with([](Edit& e) { e.effect = "warm"; }), {255, 255, 255}, {255, 255, 217}},
        {"tint white", with([](Edit& e) { e.effect = "tint"; }), {255, 255, 255}, {255, 246, 180}},
        {"tint grey", with([](Edit& e) { e.effect = "tint"; }), {128, 128, 128}, {151, 124, 90}},
        {"tint black colour", with([](Edit& e) { e.effect = "tint"; e.effect_color = Rgb{0, 0, 0}; }),
         {200, 150, 100}, {0, 0, 0}},
        {"desaturate", with([](Edit& e) { e.saturation = -1; }), {200, 100, 50}, {124, 124, 124}},
        {"saturate", with([](Edit& e) { e.saturation = 1; }), {200, 100, 50}, {255, 76, 0}},
        {"only effect colour", with([](Edit& e) { e.effect_color = Rgb{1, 0, 0}; }), {12, 34, 56}, {12, 34, 56}},
        {"unknown effect", with([](Edit& e) { e.effect = "vivid"; }), {12, 34, 56}, {12, 34, 56}},
        {"geometry and focus only", with([](Edit& e) {
             e.crop = Crop{0.1, 0.1, 0.9, 0.9};
             e.straighten = 3;
             e.sharpen = e.glow = 1;
             e.focus = Focus{};
             e.redeye = {{0.5, 0.5, 0.1, 0.1}};
             e.trim = TrimRange{0, 1};
         }),
         {12, 34, 56}, {12, 34, 56}},
    };
    for (const auto& c : cases) EXPECT_EQ(toned(c.edit, c.in), c.out) << c.name;
    Edit only_effect_colour;
    only_effect_colour.effect_color = Rgb{1, 0, 0};
    EXPECT_TRUE(has_tone_adjustments(only_effect_colour));
    // Index 9 is the last case, geometry and focus only, so a case inserted before it would shift
    // this check to another edit. An effect colour alone does count as an adjustment, although it
    // changes no pixel without an effect.
    EXPECT_FALSE(has_tone_adjustments(cases[9].edit));
}

// The weights must sum to 1 closely enough for rounding to bring each grey back to itself.
TEST(TonePass, BlackAndWhiteKeepsGreys) {
    Edit e;
    e.effect = "bw";
    for (int v = 0; v < 256; ++v) {
        const auto b = static_cast<std::uint8_t>(v);
        EXPECT_EQ(toned(e, {b, b, b}), (Pixel{b, b, b})) << v;
    }
}

TEST(TonePass, FilteredBlackAndWhiteWithoutColourEqualsBlackAndWhite) {
    Edit bw;
    bw.effect = "bw";
    Edit fbw;
    fbw.effect = "filtered_bw";
    fbw.effect_color = Rgb{0, 0, 0};
    // Steps of 5, 7 and 11 sample 52 * 37 * 24 = 46,176 colours instead of all of them, and the
    // ASSERT stops at the first that differs.
    for (int r = 0; r < 256; r += 5)
        for (int g = 0; g < 256; g += 7)
            for (int b = 0; b < 256; b += 11) {
                const Pixel p{std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)};
                ASSERT_EQ(toned(fbw, p), toned(bw, p)) << r << "," << g << "," << b;
            }
}

TEST(TonePass, OnlyWholePixelsAreTouched) {
    Edit e;
    e.effect = "bw";
    e.fill = 0.5;
    for (std::size_t len : {0u, 1u, 2u, 6u, 7u, 8u}) {
        std::vector<std::uint8_t> buf(len);
        // The largest value is 40 + 30 * 7 = 250, so no byte wraps. The bytes of a pixel all
        // differ, which gives the effect something to change.
        for (std::size_t i = 0; i < len; ++i) buf[i] = static_cast<std::uint8_t>(40 + 30 * i);
        const std::vector<std::uint8_t> before = buf;
        apply_tone(e, buf);
        // Rounds down to whole pixels: 8 bytes give 6, and 2 bytes give 0.
        const std::size_t whole = len / 3 * 3;
        for (std::size_t i = whole; i < len; ++i) EXPECT_EQ(buf[i], before[i]) << len;
        if (whole > 0) {
            // The tail was just checked to be unchanged, so a difference here must come from the
            // whole pixels.
            EXPECT_NE(buf, before) << len;
        }
    }
}

}  // namespace
}  // namespace kestil::edit
