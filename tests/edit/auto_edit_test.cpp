// The automatic fixes: the two measurements on exact pixel buffers, then the whole road from a
// synthetic cached thumbnail in thumbs.db to the completed, normalised edit.
#include <gtest/gtest.h>

#include "edit/auto/auto_adjust.h"
#include "edit/auto/auto_edit.h"
#include "tests/edit/support/edit_library.h"

namespace kestil::edit {
namespace {

using testing::EditLibrary;
using Pixel = std::array<std::uint8_t, 3>;

// `n` copies of each given pixel, packed.
std::vector<std::uint8_t> pixels(std::initializer_list<std::pair<Pixel, std::size_t>> runs) {
    std::vector<std::uint8_t> out;
    // The count is of pixels, not bytes: 100 copies append 300 bytes, three channels each.
    for (const auto& [p, n] : runs)
        for (std::size_t i = 0; i < n; ++i) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Plain grey world would pull (200, 200, 20) to its mean of 140 with gains 0.7, 0.7 and 7; the
// expected gains are far milder. Grey 20 is 0.078 of full scale and 240 is 0.941, just outside the
// mid-tones, and at least 16 mid-tone pixels are needed for a result.
TEST(AutoWhiteBalance, GreyWorldOnTheMidTones) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> rgb;
        std::optional<Rgb> gains;
    } cases[] = {
        {"grey", pixels({{{128, 128, 128}, 100}}), Rgb{1, 1, 1}},
        {"blue far below", pixels({{{200, 200, 20}, 100}}), Rgb{0.938, 0.938, 1.24}},
        {"blue far above", pixels({{{100, 100, 250}, 100}}), Rgb{1.103, 1.103, 0.82}},
        {"all darker than 0.08", pixels({{{20, 20, 20}, 100}}), std::nullopt},
        {"all brighter than 0.92", pixels({{{240, 240, 240}, 100}}), std::nullopt},
        {"15 mid-tones", pixels({{{128, 128, 128}, 15}, {{0, 0, 0}, 100}}), std::nullopt},
        {"16 mid-tones, the rest ignored", pixels({{{128, 128, 128}, 16}, {{255, 255, 255}, 100}}), Rgb{1, 1, 1}},
    };
    // Compared without a tolerance, so the function itself must return values rounded to three
    // decimals.
    for (const auto& c : cases) EXPECT_EQ(auto_white_balance(c.rgb), c.gains) << c.what;
}

// Levels are fractions of 255: 10 gives 0.039 and 240 gives 0.941. For flat grey 128 both points
// fall on 0.502, and the bounds hold black at 0.25 and white at 0.75. With gains of 2, grey 100 is
// measured as 200, so white becomes 0.784 while black stays bounded.
TEST(AutoContrast, StretchesBetweenTheHalfPercentPointsWithinBounds) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> rgb;
        // Applied to the pixels before measuring; without a value they are measured as they are.
        std::optional<Rgb> gains;
        std::optional<Levels> levels;
    } cases[] = {
        {"grey: both points bounded", pixels({{{128, 128, 128}, 100}}), std::nullopt, Levels{0.25, 0.75}},
        {"black 10, white 240", pixels({{{10, 10, 10}, 50}, {{240, 240, 240}, 50}}), std::nullopt,
         Levels{0.039, 0.941}},
        {"full range", pixels({{{0, 0, 0}, 50}, {{255, 255, 255}, 50}}), std::nullopt, Levels{0, 1}},
        // 1 of 400 pixels at each end is below the 0.5 % threshold (2): the points move inwards.
        {"outliers ignored", pixels({{{0, 0, 0}, 1}, {{60, 60, 60}, 199}, {{200, 200, 200}, 199}, {{255, 255, 255}, 1}}),
         std::nullopt, Levels{0.235, 0.784}},
        {"measured after the gains", pixels({{{100, 100, 100}, 100}}), Rgb{2, 2, 2}, Levels{0.25, 0.784}},
        {"fewer than 16 pixels", pixels({{{0, 0, 0}, 15}}), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(auto_contrast(c.rgb, c.gains), c.levels) << c.what;
}

class AutoEdit : public ::testing::Test {
protected:
    // Replaces an earlier thumbnail of the same id. A failed assertion here leaves only this
    // helper, and the test goes on.
    void put_thumbnail(std::int64_t id, const std::vector<std::uint8_t>& bytes) {
        auto conn = db::open_thumb_cache_db(lib.paths().thumbs_db);
        auto st = conn->prepare("INSERT OR REPLACE INTO thumb (media_id, rev, data) VALUES (?1, 1, ?2)");
        st->bind(1, id).bind_blob(2, bytes.data(), bytes.size());
        ASSERT_TRUE(st->run().ok());
    }
    // A flat picture is used so that the expected levels match those of the exact buffers of the
    // same grey above.
    void put_grey(std::int64_t id, std::uint8_t v) {
        put_thumbnail(id, EditLibrary::jpeg_of(64, 48, [v](auto, auto) { return Pixel{v, v, v}; }));
    }
    // Must stay declared before `id`, whose initialiser already adds a photo to this library.
    EditLibrary lib;
    std::int64_t id = lib.add("one", "a.jpg");
};

// With both flags set, the sent colour and contrast are replaced by measured ones, while the fill,
// which is not measured, is carried over.
TEST_F(AutoEdit, CompletesTheSentEditFromTheThumbnail) {
    put_grey(id, 128);
    Edit sent;
    sent.fill = 0.3;
    sent.color = Rgb{1.5, 1, 1};
    sent.contrast = Levels{0.1, 0.2};
    auto r = auto_edit_analysis(lib.paths(), id, true, true, sent);
    ASSERT_TRUE(r.ok()) << r.error();
    Edit expected;
    expected.fill = 0.3;
    expected.contrast = Levels{0.25, 0.75};  // gains (1, 1, 1) are normalised away
    EXPECT_EQ(*r, expected);
}

// The first flag asks for contrast, the second for colour. Colour is not asked for, so the sent
// gains stay and are applied first: 100 doubled is 200, or 0.784. Without them white would stop at
// its bound of 0.75.
TEST_F(AutoEdit, ContrastAloneIsMeasuredWithTheSentGains) {
    put_grey(id, 100);
    Edit sent;
    sent.color = Rgb{2, 2, 2};
    auto r = auto_edit_analysis(lib.paths(), id, true, false, sent);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->color, sent.color);
    EXPECT_EQ(r->contrast, (Levels{0.25, 0.784}));
}

// Grey 5 is about 0.02 of full scale, below the mid-tones. The sent colour is not kept as a
// fallback, and the edit comes back as the default one.
TEST_F(AutoEdit, TooFewUsablePixelsDropTheField) {
    put_grey(id, 5);
    Edit sent;
    sent.color = Rgb{1.5, 1, 1};
    auto r = auto_edit_analysis(lib.paths(), id, false, true, sent);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, Edit{});
}

// The first call has to come before the thumbnail is stored. Even with nothing to measure it
// fails, and once the thumbnail exists the sent sharpen of 3 comes back limited to 1.
TEST_F(AutoEdit, NoFlagsStillNeedTheThumbnailAndNormalise) {
    Edit sent;
    sent.sharpen = 3;
    auto missing = auto_edit_analysis(lib.paths(), id, false, false, sent);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "no thumbnail");
    put_grey(id, 128);
    auto r = auto_edit_analysis(lib.paths(), id, false, false, sent);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->sharpen, 1.0);
}

TEST_F(AutoEdit, AThumbnailThatIsNoJpegIsAnError) {
    put_thumbnail(id, {1, 2, 3, 4});
    auto r = auto_edit_analysis(lib.paths(), id, true, true, Edit{});
    ASSERT_FALSE(r.ok());
    // Only some message is required, not its wording.
    EXPECT_FALSE(r.error().empty());
}

}  // namespace
}  // namespace kestil::edit
