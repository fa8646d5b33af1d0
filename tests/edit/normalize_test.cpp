// Normalisation: ranges, removals, replacement of non-finite numbers, and idempotence.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "edit/model/edit_writer.h"
#include "edit/model/normalize.h"
#include "tests/edit/support/edit_samples.h"

namespace kestil::edit {
namespace {

// Table-driven checks that feed raw values through normalize_edit and compare what comes out
// exactly. Each table pairs an input with its expected field, where an empty optional means the
// field is dropped. The later cases also pass the result to the serializer, because text shows
// differences that comparing numbers hides. A sampled run at the end checks that a second pass
// changes nothing and that limits hold for arbitrary edits.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Normalize, PlainNumbers) {
    struct Case {
        double in;
        // Expected results for the three ranges: 0 to 1, -1 to 1, and -15 to 15 rounded to
        // hundredths.
        double unit, signed_unit, straighten;
    };
    // Finite values clamp to the nearest limit, but infinities become 0: 20 gives a straighten of
    // 15, kInf gives 0. Only straighten is rounded, so 0.125 becomes 0.13 there and stays 0.125
    // elsewhere, and 0.004 becomes 0 only there.
    const Case cases[] = {
        {0.5, 0.5, 0.5, 0.5},     {-0.5, 0, -0.5, -0.5},  {2, 1, 1, 2},         {kNaN, 0, 0, 0},
        {kInf, 0, 0, 0},          {-kInf, 0, 0, 0},       {20, 1, 1, 15},       {-20, 0, -1, -15},
        {0.125, 0.125, 0.125, 0.13}, {1.005, 1, 1, 1},    {-2.345, 0, -1, -2.35}, {0.004, 0.004, 0.004, 0},
    };
    for (const auto& c : cases) {
        Edit e;
        e.fill = e.highlights = e.shadows = e.sharpen = e.glow = c.in;
        e.temp = e.saturation = c.in;
        e.straighten = c.in;
        const Edit n = normalize_edit(e);
        EXPECT_EQ(n.fill, c.unit) << c.in;
        EXPECT_EQ(n.highlights, c.unit) << c.in;
        EXPECT_EQ(n.shadows, c.unit) << c.in;
        EXPECT_EQ(n.sharpen, c.unit) << c.in;
        EXPECT_EQ(n.glow, c.unit) << c.in;
        EXPECT_EQ(n.temp, c.signed_unit) << c.in;
        EXPECT_EQ(n.saturation, c.signed_unit) << c.in;
        EXPECT_EQ(n.straighten, c.straighten) << c.in;
    }
}

// `in` is always a present value; `out` is std::nullopt when normalising must remove the field
// altogether.
template <class T>
struct ArrayCase {
    T in;
    std::optional<T> out;
};

TEST(Normalize, Crop) {
    // Clamping comes before the checks for minimum extent and for the whole picture. The latter
    // has no tolerance, so a bottom of 0.999 survives.
    const ArrayCase<Crop> cases[] = {
        {{0.2, 0, 0.21, 1}, std::nullopt},  // 0.21 − 0.2 is just below 0.01
        {{0.2, 0, 0.2101, 1}, Crop{0.2, 0, 0.2101, 1}},
        {{-0.5, 0, 2, 1}, std::nullopt},  // clamps to the whole picture
        {{0, 0, 1, 0.999}, Crop{0, 0, 1, 0.999}},
        {{0, 0, 1, 1}, std::nullopt},
        {{kNaN, 0.1, 0.5, kInf}, std::nullopt},  // the infinite bottom becomes 0: no height
        {{kNaN, 0.1, 0.5, 0.9}, Crop{0, 0.1, 0.5, 0.9}},
        {{0.6, 0, 0.4, 1}, std::nullopt},
    };
    for (const auto& c : cases) {
        Edit e;
        e.crop = c.in;
        const Edit n = normalize_edit(e);
        EXPECT_EQ(n.crop, c.out) << c.in[0] << "," << c.in[1] << "," << c.in[2] << "," << c.in[3];
    }
}

TEST(Normalize, ContrastGainsEffectColourTrim) {
    // Levels need a gap of at least 0.05. In doubles 0.3 - 0.25 falls just short and is dropped,
    // while 0.26 - 0.21 passes. {-1, 2} clamps to {0, 1}, which changes nothing and so is dropped.
    const ArrayCase<Levels> contrast[] = {
        {{0.25, 0.3}, std::nullopt}, {{0.21, 0.26}, Levels{0.21, 0.26}}, {{0, 1}, std::nullopt},
        {{-1, 2}, std::nullopt},     {{kNaN, 0.5}, Levels{0, 0.5}},      {{0.9, 0.1}, std::nullopt},
    };
    for (const auto& c : contrast) {
        Edit e;
        e.contrast = c.in;
        EXPECT_EQ(normalize_edit(e).contrast, c.out) << c.in[0] << "," << c.in[1];
    }
    // Gains clamp to 0.5 to 2, and a non-finite gain becomes the neutral 1 rather than 0, so
    // {kInf, -kInf, 1} turns into the identity and vanishes.
    const ArrayCase<Rgb> gains[] = {
        {{kNaN, 1, 1}, std::nullopt}, {{1, 1, 1}, std::nullopt}, {{3, 0, 1}, Rgb{2, 0.5, 1}},
        {{1, 1, 1.01}, Rgb{1, 1, 1.01}}, {{kInf, -kInf, 1}, std::nullopt},
    };
    for (const auto& c : gains) {
        Edit e;
        e.color = c.in;
        EXPECT_EQ(normalize_edit(e).color, c.out) << c.in[0];
    }
    // An effect colour has no neutral value to drop: black stays set, and a NaN channel becomes 0.
    const ArrayCase<Rgb> colours[] = {
        {{kNaN, 2, -1}, Rgb{0, 1, 0}}, {{0, 0, 0}, Rgb{0, 0, 0}}, {{0.2, 0.4, 0.6}, Rgb{0.2, 0.4, 0.6}},
    };
    for (const auto& c : colours) {
        Edit e;
        e.effect_color = c.in;
        EXPECT_EQ(normalize_edit(e).effect_color, c.out);
    }
    // A trim is dropped rather than repaired when its start is negative, an end is non-finite or
    // it is shorter than 0.05. There is no upper limit, as 1e308 shows.
    const ArrayCase<TrimRange> trims[] = {
        {{-0.1, 5}, std::nullopt},   {{2, 2.04}, std::nullopt},         {{0, 0.05}, TrimRange{0, 0.05}},
        {{3, 1e308}, TrimRange{3, 1e308}}, {{3, kInf}, std::nullopt},   {{kNaN, 5}, std::nullopt},
        {{5, 2}, std::nullopt},
    };
    for (const auto& c : trims) {
        Edit e;
        e.trim = c.in;
        EXPECT_EQ(normalize_edit(e).trim, c.out) << c.in[0] << "," << c.in[1];
    }
}

TEST(Normalize, Focus) {
    struct Case {
        Focus in;
        Focus out;
    };
    // Focus is kept even with bad numbers. Size is held within 0.02 to 1, with NaN going to the
    // minimum; an infinite amount and a NaN colour channel become 0.
    const Case cases[] = {
        {{"soft", 0.5, 0.5, 0, 0.5, {}}, {"soft", 0.5, 0.5, 0.02, 0.5, {}}},
        {{"soft", 0.5, 0.5, -3, 0.5, {}}, {"soft", 0.5, 0.5, 0.02, 0.5, {}}},
        {{"soft", 0.5, 0.5, kNaN, 0.5, {}}, {"soft", 0.5, 0.5, 0.02, 0.5, {}}},
        {{"soft", 0.5, 0.5, 5, 0.5, {}}, {"soft", 0.5, 0.5, 1, 0.5, {}}},
        {{"Sparkle", -1, 2, 0.3, kInf, Rgb{2, kNaN, 0.5}}, {"Sparkle", 0, 1, 0.3, 0, Rgb{1, 0, 0.5}}},
    };
    for (const auto& c : cases) {
        Edit e;
        e.focus = c.in;
        const Edit n = normalize_edit(e);
        ASSERT_TRUE(n.focus);
        EXPECT_EQ(*n.focus, c.out) << c.in.kind << " " << c.in.size;
    }
}

TEST(Normalize, RedEyeAndRetouchKeepOnlyEntriesWithExtentInOrder) {
    Edit e;
    // The height of -0.2 and the NaN width leave no extent, so those entries go. The last one only
    // has its x clamped from 1.5 to 1 and stays.
    e.redeye = {{0.5, 0.5, 0.1, -0.2}, {0.1, 0.1, 0.1, 0.1}, {0.5, 0.5, kNaN, 0.1}, {1.5, 0.5, 0.1, 0.1}};
    // A last value of 0 or below removes a retouch entry even though its other numbers are valid.
    e.retouch = {{0.5, 0.5, 0.1, 0.1, 0}, {0.2, 0.2, 0.3, 0.3, 0.05}, {0.5, 0.5, 0.1, 0.1, -1}};
    const Edit n = normalize_edit(e);
    EXPECT_EQ(n.redeye, (std::vector<RedEye>{{0.1, 0.1, 0.1, 0.1}, {1, 0.5, 0.1, 0.1}}));
    EXPECT_EQ(n.retouch, (std::vector<Retouch>{{0.2, 0.2, 0.3, 0.3, 0.05}}));
}

TEST(Normalize, IdentityPartsVanishSoTheEditBecomesTheDefault) {
    Edit e;
    e.crop = Crop{0, 0, 1, 1};
    e.color = Rgb{1, 1, 1};
    e.contrast = Levels{0, 1};
    e.fill = -0.0;
    EXPECT_TRUE(normalize_edit(e).is_default());
    EXPECT_EQ(serialize_edit(normalize_edit(e)), "{}");
}

TEST(Normalize, NegativeZeroComesOutAsZero) {
    Edit e;
    e.focus = Focus{"bw", -0.0, -0.0, 0.5, -0.0, std::nullopt};
    e.straighten = -0.001;
    const Edit n = normalize_edit(e);
    // Compared as text because -0.0 == 0.0 would hide a leftover sign. The straighten of -0.001
    // rounds to zero and is therefore absent.
    EXPECT_EQ(serialize_edit(n), R"({"focus":{"kind":"bw","x":0.0,"y":0.0,"size":0.5,"amount":0.0}})");
}

TEST(Normalize, IsIdempotentAndLeavesOnlyFiniteInRangeNumbers) {
    testing::EditSampler sampler(7, /*wild=*/true);
    for (int i = 0; i < 20000; ++i) {
        const Edit once = normalize_edit(sampler.next());
        const Edit twice = normalize_edit(once);
        ASSERT_EQ(twice, once) << serialize_edit(once);
        // The stored text must match too, since equality of doubles cannot tell -0.0 from 0.0.
        ASSERT_EQ(stored_edit_text(twice), stored_edit_text(once));
        // A NaN fails both comparisons, so these range checks also prove the values finite.
        for (double v : {once.fill, once.highlights, once.shadows, once.sharpen, once.glow}) ASSERT_TRUE(v >= 0 && v <= 1);
        for (double v : {once.temp, once.saturation}) ASSERT_TRUE(v >= -1 && v <= 1);
        ASSERT_TRUE(once.straighten >= -15 && once.straighten <= 15);
        if (once.contrast) {
            ASSERT_GE((*once.contrast)[1] - (*once.contrast)[0], 0.05);
        }
        if (once.crop) {
            ASSERT_GE((*once.crop)[2] - (*once.crop)[0], 0.01);
        }
        if (once.focus) {
            ASSERT_TRUE(once.focus->size >= 0.02 && once.focus->size <= 1);
        }
        if (once.trim) {
            ASSERT_TRUE(std::isfinite((*once.trim)[0]) && std::isfinite((*once.trim)[1]));
        }
    }
}

}  // namespace
}  // namespace kestil::edit
