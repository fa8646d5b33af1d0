// Effect previews: one decode and layout with the first candidate's geometry, tone and focus per
// candidate, all or nothing, and the reply's byte arrays.
#include <gtest/gtest.h>

#include "common/i18n.h"
#include "edit/preview/effect_previews.h"
#include "edit/render/decode_and_geometry.h"
#include "tests/edit/support/edit_library.h"

namespace kestil::edit {
namespace {

using testing::EditLibrary;
using Pixel = std::array<std::uint8_t, 3>;

class EffectPreviews : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(i18n::set_locale("en").ok()); }
    void TearDown() override { (void)i18n::set_locale("ja"); }
    std::string path() const { return lib.folder("one") + "/a.jpg"; }

    EditLibrary lib;
    std::int64_t id = lib.add_photo("one", "a.jpg", 400, 200, [](std::uint32_t x, std::uint32_t y) {
        return Pixel{static_cast<std::uint8_t>(x * 255 / 400), static_cast<std::uint8_t>(y), 90};
    });
};

TEST_F(EffectPreviews, EveryCandidateGetsTheFirstCandidatesGeometry) {
    Edit cropped;
    cropped.crop = Crop{0, 0, 0.5, 1};
    Edit bw = cropped;
    bw.effect = "bw";
    bw.crop = Crop{0, 0, 1, 0.2};  // ignored: the geometry is the first candidate's
    bw.straighten = 10;
    Edit focus;
    focus.focus = Focus{};
    focus.focus->kind = "bw";
    auto images = effect_previews_render(path(), {cropped, bw, focus}, kEffectPreviewSide);
    ASSERT_TRUE(images.ok()) << images.error().text();
    ASSERT_EQ(images->size(), 3u);
    for (const auto& im : *images) {
        EXPECT_EQ(im.width, 128u);  // 200 x 200 laid out, brought to 128
        EXPECT_EQ(im.height, 128u);
    }
    // A candidate without tone or focus is the laid-out picture itself.
    auto base = decode_and_geometry(path(), cropped, kEffectPreviewSide);
    ASSERT_TRUE(base.ok());
    EXPECT_EQ((*images)[0].pixels, base->image.pixels);
    // "bw" turns every pixel grey; the black-and-white focus only the corners.
    const auto& grey = (*images)[1].pixels;
    for (std::size_t i = 0; i < grey.size(); i += 3) ASSERT_TRUE(grey[i] == grey[i + 1] && grey[i] == grey[i + 2]);
    const auto& f = (*images)[2].pixels;
    EXPECT_TRUE(f[0] == f[1] && f[1] == f[2]) << "a corner is grey";
    const std::size_t centre = (64 * 128 + 64) * 3;
    EXPECT_EQ(std::vector<std::uint8_t>(f.begin() + centre, f.begin() + centre + 3),
              std::vector<std::uint8_t>(base->image.pixels.begin() + centre, base->image.pixels.begin() + centre + 3));
}

TEST_F(EffectPreviews, CandidatesAreUsedAsSentAndEncodedInOrder) {
    Edit wild;
    wild.fill = 2;                     // outside the normalised range
    wild.contrast = Levels{0.9, 0.1};  // inverted
    Edit flat;
    flat.contrast = Levels{0.5, 0.5};  // no extent at all
    auto jpegs = render_effect_previews(lib.paths(), id, {Edit{}, wild, flat, Edit{}}, kEffectPreviewSide);
    ASSERT_TRUE(jpegs.ok()) << jpegs.error();
    ASSERT_EQ(jpegs->size(), 4u);
    for (const auto& j : *jpegs) {
        auto im = imaging::decode_jpeg_turbo(j, 4294967295u);
        ASSERT_TRUE(im.ok());
        EXPECT_EQ(im->width, 128u);
        EXPECT_EQ(im->height, 64u);
    }
    EXPECT_EQ((*jpegs)[0], (*jpegs)[3]);
    EXPECT_NE((*jpegs)[0], (*jpegs)[1]);
}

TEST_F(EffectPreviews, TheIdIsLookedUpFirstAndNoCandidatesReadNothing) {
    auto none = render_effect_previews(lib.paths(), id + 40, {}, kEffectPreviewSide);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "The photo could not be found.");
    std::filesystem::remove(path());
    auto empty = render_effect_previews(lib.paths(), id, {}, kEffectPreviewSide);
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_TRUE(empty->empty());
    EXPECT_FALSE(render_effect_previews(lib.paths(), id, {Edit{}}, kEffectPreviewSide).ok());  // all or nothing
}

TEST(EffectPreviewsJson, WritesEachJpegAsItsByteValues) {
    EXPECT_EQ(effect_previews_json({{255, 216, 0}, {}}), "[[255,216,0],[]]");
    EXPECT_EQ(effect_previews_json({}), "[]");
}

}  // namespace
}  // namespace kestil::edit
