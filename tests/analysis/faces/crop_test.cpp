// Face crops: the square's geometry, its cache key, and the JPEG made from a preview or a photo file.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analysis/faces/face_crop.h"
#include "media/imaging/decode_image.h"
#include "tests/support/fixture_tools.h"
#include "tests/support/faces/red_disc_photo.h"
#include "tests/support/temp_dir.h"

namespace kestil::faces {
namespace {

using kestil::testing::paint_photo;

// A box of `side` preview pixels centred at (cx, cy) of a width x height preview, as fractions.
FaceBox centred_box(double cx, double cy, double side, double width, double height) {
    // Each axis is divided by its own length, so a square in pixels has unequal fractions. For a
    // side of 50 centred in 1024 x 768, x is 487 / 1024 and w is 50 / 1024, while y is 359 / 768
    // and h is 50 / 768.
    return {static_cast<float>((cx - side / 2) / width), static_cast<float>((cy - side / 2) / height),
            static_cast<float>(side / width), static_cast<float>(side / height)};
}

// The result lies between 1 and the limit. Zero is raised to 1, so a crop has at least one pixel.
TEST(FaceCrop, MinNonzeroLimit) {
    EXPECT_EQ(min_nonzero_limit(0, 768), 1u);
    EXPECT_EQ(min_nonzero_limit(5, 768), 5u);
    EXPECT_EQ(min_nonzero_limit(900, 768), 768u);
}

TEST(FaceCrop, SquareGeometryTable) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        FaceBox box;
        CropRect rect;
    };
    // The side is 1.35 times the longer box side in pixels, rounded and held to 1 up to the
    // shorter preview side. For 50 pixels that is 68, placed at 512 - 34 = 478 and 384 - 34 = 350.
    // At the left edge the longer side is 102.4, which gives 138; the left position would be about
    // -18 and is moved to 0, so the square shifts instead of shrinking.
    const Case cases[] = {
        {"50 pixels: 67.5 rounds up", centred_box(512, 384, 50, 1024, 768), {478, 350, 68, 68}},
        {"400 pixels", centred_box(512, 384, 400, 1024, 768), {242, 114, 540, 540}},
        {"600 pixels: the shorter side", centred_box(512, 384, 600, 1024, 768), {128, 0, 768, 768}},
        {"larger than the preview", {-0.5f, -0.5f, 2.0f, 2.0f}, {128, 0, 768, 768}},
        {"at the left edge", {0.0f, 0.4f, 0.1f, 0.1f}, {0, 277, 138, 138}},
        {"over the right and bottom edges", {0.95f, 0.95f, 0.1f, 0.1f}, {886, 630, 138, 138}},
        {"no size", {0.5f, 0.5f, 0.0f, 0.0f}, {512, 384, 1, 1}},
        {"not a number", {nan, nan, nan, nan}, {0, 0, 1, 1}},
        {"negative", {0.5f, 0.5f, -0.2f, -0.2f}, {409, 307, 1, 1}},  // centred on x + w / 2 all the same
    };
    for (const Case& c : cases) {
        const CropRect r = face_crop_rect(1024, 768, c.box);
        EXPECT_EQ(r.left, c.rect.left) << c.what;
        EXPECT_EQ(r.top, c.rect.top) << c.what;
        EXPECT_EQ(r.width, c.rect.width) << c.what;
        EXPECT_EQ(r.height, c.rect.height) << c.what;
    }
}

TEST(FaceCrop, SourceKeyTracksTheFileAndEveryBitOfTheBox) {
    // Powers of two, whose float bits are easy to check in the expected key: 0.25 is 3e800000 and
    // 1.0 is 3f800000. The key holds the bits in hex, so no rounding to decimal digits can make
    // two boxes look alike.
    const FaceBox box{0.25f, 0.5f, 0.125f, 1.0f};
    EXPECT_EQ(face_crop_source_key("/photos/2024", "IMG_1.jpg", 123456, -5, box),
              "crop1|/photos/2024|IMG_1.jpg|123456|-5|3e800000|3f000000|3e000000|3f800000");
    FaceBox moved = box;
    // The smallest possible move, from 3e800000 to 3e800001. It must give another key, or a crop
    // cached for the old box would be used for the new one.
    moved.x = std::nextafter(moved.x, 1.0f);
    EXPECT_NE(face_crop_source_key("/photos/2024", "IMG_1.jpg", 123456, -5, moved),
              face_crop_source_key("/photos/2024", "IMG_1.jpg", 123456, -5, box));
    EXPECT_NE(face_crop_source_key("/photos/2024", "IMG_1.jpg", 123457, -5, box),
              face_crop_source_key("/photos/2024", "IMG_1.jpg", 123456, -5, box));
}

// The decoded size of a JPEG and its colour at a point.
imaging::RgbImage decoded(const std::vector<std::uint8_t>& jpeg) {
    auto image = imaging::decode_by_content(jpeg);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(image);
    return image ? std::move(image).value() : imaging::RgbImage{};
}

TEST(FaceCrop, CropsOfAPreviewHaveTheRightSizeAndContent) {
    // A green disc on grey in a 1024 x 768 preview.
    const auto preview = paint_photo(1024, 768, {100, 100, 100}, {{300, 400, 25, {0, 200, 0}}});
    // The box fits the disc of radius 25 exactly. The crop is 68 pixels wide and starts at (266,
    // 366), which puts the disc's centre at (34, 34).
    auto small = face_crop_from_picture(preview, centred_box(300, 400, 50, 1024, 768));
    ASSERT_TRUE(small) << small.error().full_text();
    const auto s = decoded(*small);
    EXPECT_EQ(s.width, 68u);  // not enlarged
    EXPECT_EQ(s.height, 68u);
    // Row 34 and column 34 of an image 68 pixels wide, with three bytes per pixel. JPEG is lossy,
    // so the colours are checked against bounds and not for equality.
    const std::uint8_t* centre = s.pixels.data() + (34 * 68 + 34) * 3;
    EXPECT_LT(centre[0], 40);
    EXPECT_GT(centre[1], 160);
    // The top left corner is about 48 pixels from the disc's centre, well outside its radius of
    // 25, so it shows the grey background.
    const std::uint8_t* corner = s.pixels.data();
    EXPECT_NEAR(corner[0], 100, 12);
    EXPECT_NEAR(corner[1], 100, 12);

    auto large = face_crop_from_picture(preview, centred_box(512, 384, 400, 1024, 768));
    ASSERT_TRUE(large);
    EXPECT_EQ(decoded(*large).width, 256u);  // 540 shrunk to 256
    // Here 600 * 1.35 = 810 exceeds the preview height, so the square is 768 pixels and is then
    // shrunk to 256.
    auto whole = face_crop_from_picture(preview, centred_box(512, 384, 600, 1024, 768));
    ASSERT_TRUE(whole);
    EXPECT_EQ(decoded(*whole).height, 256u);
}

TEST(FaceCrop, CropOfAPhotoFileUsesItsUprightPreview) {
    kestil::testing::TempDir tmp;
    // 2048 x 1536: the preview is 1024 x 768 and the disc lands at (300, 400) with radius 25.
    const std::string path = tmp.file("photo.bmp");
    kestil::testing::write_all(path, kestil::testing::encode_bmp(
                                         paint_photo(2048, 1536, {100, 100, 100}, {{600, 800, 50, {0, 200, 0}}})));
    // Boxes are fractions, so the one measured on the preview fits the photo file without
    // conversion. A width of 68 shows that the crop is cut from the preview: cut from the full
    // picture it would have been about twice as large.
    auto crop = face_crop_jpeg(path, centred_box(300, 400, 50, 1024, 768));
    ASSERT_TRUE(crop) << crop.error().full_text();
    const auto image = decoded(*crop);
    EXPECT_EQ(image.width, 68u);
    EXPECT_GT(image.pixels[(34 * 68 + 34) * 3 + 1], 160);
    EXPECT_FALSE(face_crop_jpeg(tmp.file("missing.jpg"), centred_box(300, 400, 50, 1024, 768)));
}

}  // namespace
}  // namespace kestil::faces
