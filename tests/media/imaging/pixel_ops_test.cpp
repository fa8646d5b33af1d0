// Orientation, resizing, the EXIF Orientation reader, the mean colour and the JPEG scale choice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/imaging/exif_orientation.h"
#include "media/imaging/jpeg_turbo.h"
#include "media/imaging/orientation.h"
#include "media/imaging/resize.h"
#include "media/imaging/thumbnail_jpeg.h"

namespace kestil::imaging {
namespace {

// A 3 x 2 picture whose pixel ids a..f (in the red channel) read row by row:  a b c / d e f.
RgbImage three_by_two() {
    // Starts with the size set and no pixels; the loop then appends three bytes for each of the
    // six ids, 18 in all, as a 3 x 2 RGB picture needs.
    RgbImage image{3, 2, {}};
    for (char id : std::string("abcdef")) {
        image.pixels.push_back(static_cast<std::uint8_t>(id));
        image.pixels.push_back(0);
        image.pixels.push_back(0);
    }
    return image;
}

// Turns a picture back into text by taking the red byte of each pixel and putting a slash between
// rows, so an unturned three_by_two() reads abc/def.
std::string ids(const RgbImage& image) {
    std::string out;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        if (y) out += '/';
        for (std::uint32_t x = 0; x < image.width; ++x) out += static_cast<char>(image.pixels[(y * image.width + x) * 3]);
    }
    return out;
}

// Orientation 6 is a quarter turn clockwise: the left column read from the bottom, d then a,
// becomes the first row, giving da/eb/fc. Values 5 to 8 swap the sides, and 0 and 9, outside the
// defined range, leave the picture as it is.
TEST(ApplyExifOrientation, MovesEveryPixelAsTheOrientationSays) {
    const struct {
        std::uint16_t orientation;
        const char* expected;
    } cases[] = {
        {0, "abc/def"},       {1, "abc/def"},       {2, "cba/fed"},       {3, "fed/cba"},   {4, "def/abc"},
        {5, "ad/be/cf"},      {6, "da/eb/fc"},      {7, "fc/eb/da"},      {8, "cf/be/ad"},  {9, "abc/def"},
    };
    for (const auto& c : cases) EXPECT_EQ(ids(apply_exif_orientation(three_by_two(), c.orientation)), c.expected) << c.orientation;
}

TEST(ApplyExifOrientation, LeavesAShortBufferAlone) {
    // A 4 x 4 picture needs 48 bytes and this has 5, so a turn that trusted the stated size would
    // read past the end.
    RgbImage bad{4, 4, std::vector<std::uint8_t>(5, 0)};
    const RgbImage out = apply_exif_orientation(bad, 6);
    EXPECT_EQ(out.width, 4u);
    EXPECT_EQ(out.pixels.size(), 5u);
}

// The shorter side is rounded to nearest: 175 * 256 / 263 = 170.3 gives 170, and 200 * 256 / 300 =
// 170.7 gives 171. A side that would round to 0, as 1 * 256 / 4000 does, is kept at 1, while an
// empty picture stays 0 x 0.
TEST(FittedSize, ShrinksTheLongerSideAndNeverEnlarges) {
    const struct {
        std::uint32_t w, h, max, ew, eh;
    } cases[] = {
        {100, 50, 256, 100, 50}, {4000, 1, 256, 256, 1}, {263, 175, 256, 256, 170}, {300, 200, 256, 256, 171},
        {1, 4000, 256, 1, 256},  {512, 512, 256, 256, 256}, {0, 0, 256, 0, 0},     {1000, 3, 256, 256, 1},
    };
    for (const auto& c : cases) {
        const Size s = fitted_size(c.w, c.h, c.max);
        EXPECT_EQ(s.width, c.ew) << c.w << "x" << c.h;
        EXPECT_EQ(s.height, c.eh) << c.w << "x" << c.h;
    }
}

RgbImage solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    RgbImage image{w, h, {}};
    // Widening the first factor makes the whole product 64-bit, so it cannot wrap in 32 bits.
    image.pixels.resize(std::uint64_t{w} * h * 3);
    for (std::size_t i = 0; i < image.pixels.size(); i += 3) {
        image.pixels[i] = r;
        image.pixels[i + 1] = g;
        image.pixels[i + 2] = b;
    }
    return image;
}

// The height is 700 * 256 / 1000 = 179.2, hence 179. Equality is exact on purpose: filter weights
// that did not add up to one would shift a flat colour.
TEST(ResizeRgb, KeepsASolidColourAndShrinks) {
    auto out = resize_rgb(solid(1000, 700, 12, 200, 99), 256);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width, 256u);
    EXPECT_EQ(out->height, 179u);
    for (std::size_t i = 0; i < out->pixels.size(); i += 3) {
        ASSERT_EQ(out->pixels[i], 12);
        ASSERT_EQ(out->pixels[i + 1], 200);
        ASSERT_EQ(out->pixels[i + 2], 99);
    }
}

TEST(ResizeRgb, AveragesAcrossTheWidenedSupport) {
    // Alternating black and white columns shrunk by 8 average to mid grey, away from the edges.
    RgbImage stripes{512, 4, {}};
    for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 512; ++x) {
            const std::uint8_t v = (x % 2) ? 255 : 0;
            for (int k = 0; k < 3; ++k) stripes.pixels.push_back(v);
        }
    }
    auto out = resize_rgb(stripes, 64);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width, 64u);
    // The exact height would be 4 * 64 / 512 = 0.5, and the result is one row.
    EXPECT_EQ(out->height, 1u);
    // Two columns at each end are skipped because the filter is cut off by the picture's edge
    // there. The true mean is 127.5, and the tolerance of 3 leaves room for weights and rounding.
    for (std::uint32_t x = 2; x < 62; ++x) EXPECT_NEAR(out->pixels[x * 3], 128, 3) << x;
}

TEST(ResizeRgb, UnchangedWhenItFitsAndRefusesAShortBuffer) {
    auto same = resize_rgb(solid(100, 50, 1, 2, 3), 256);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->width, 100u);
    // States 600 x 600, which needs 1,080,000 bytes, and holds 10. It must also be larger than the
    // target, so that a resize would really be due.
    RgbImage bad{600, 600, std::vector<std::uint8_t>(10)};
    EXPECT_FALSE(resize_rgb(bad, 256));
}

// The mean of 0 and 255 is 127.5 and comes out as 0x7F, where rounding would give 0x80. An empty
// picture yields 0, so the pixel count must not be divided by blindly.
TEST(MeanColor, TruncatesEachChannelMean) {
    EXPECT_EQ(mean_color(solid(1, 1, 255, 0, 0)), 0xFF0000u);
    RgbImage two{2, 1, {0, 0, 0, 255, 255, 255}};
    EXPECT_EQ(mean_color(two), 0x7F7F7Fu);
    EXPECT_EQ(mean_color(RgbImage{}), 0u);
}

// The 300 x 200 picture is first fitted to 256 x 171, then orientation 6 swaps the sides to 171 x
// 256. The header read back from the JPEG shows that the reported size is the encoded one.
TEST(MakeThumbnailJpeg, ResizesTurnsAndReportsTheTurnedSize) {
    auto thumb = make_thumbnail_jpeg(solid(300, 200, 255, 0, 0), 6);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width, 171u);
    EXPECT_EQ(thumb->height, 256u);
    EXPECT_EQ(thumb->color, 0xFF0000u);
    auto header = read_jpeg_header(thumb->jpeg);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, 171u);
    EXPECT_EQ(header->height, 256u);
}

// Factors go in eighths. For 150 to 256, 14/8 gives 262.5 while 12/8 gives 225, so 7/4 is chosen.
// For 4000, 1/8 gives 500, enough for a target of 500 but one short of 501, which therefore takes
// 1/4. When even doubling falls short, as 100 does for 256, the factor is 1.
TEST(JpegScaleForTarget, PicksTheSmallestFactorThatReachesTheTarget) {
    const struct {
        std::uint32_t w, h, target;
        int num, denom;
    } cases[] = {
        {150, 100, 256, 7, 4},  {128, 128, 256, 2, 1}, {100, 80, 256, 1, 1}, {300, 200, 256, 7, 8},
        {4000, 3000, 1000, 1, 4}, {4000, 3000, 501, 1, 4}, {4000, 3000, 500, 1, 8}, {3000, 4000, 1000, 1, 4},
    };
    for (const auto& c : cases) {
        const ScaleFactor f = jpeg_scale_for_target(c.w, c.h, c.target);
        // Cross-multiplied, so that an unreduced factor such as 2/8 counts as equal to 1/4.
        EXPECT_EQ(f.num * c.denom, c.num * f.denom) << c.w << "x" << c.h << " -> " << c.target;
    }
}

// EXIF blocks built by hand: byte order, one IFD0 entry for Orientation with the given type/count/value.
std::vector<std::uint8_t> tiff_with(bool big_endian, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    std::vector<std::uint8_t> out;
    auto byte = [&](std::uint32_t v) { out.push_back(static_cast<std::uint8_t>(v)); };
    auto u16 = [&](std::uint32_t v) {
        // The shifts are listed in output order: high byte first for big-endian, low byte first
        // for little-endian.
        for (int shift : big_endian ? std::vector<int>{8, 0} : std::vector<int>{0, 8}) byte(v >> shift);
    };
    auto u32 = [&](std::uint32_t v) {
        for (int shift : big_endian ? std::vector<int>{24, 16, 8, 0} : std::vector<int>{0, 8, 16, 24}) byte(v >> shift);
    };
    for (char c : std::string(big_endian ? "MM" : "II")) byte(static_cast<std::uint8_t>(c));
    u16(42);
    // The directory starts at offset 8, straight after the header. With a two-byte count, two
    // 12-byte entries and the closing four bytes, the block is 38 bytes long.
    u32(8);
    u16(2);
    u16(0x100);  // ImageWidth first, so the reader must walk past it
    u16(3);
    u32(1);
    u16(64);
    u16(0);
    u16(0x112);
    u16(type);
    u32(count);
    // The value field is four bytes wide and a shorter value sits at its start in both byte
    // orders, so a big-endian SHORT 8 is stored as 00 08 00 00 and must not be written as a 32-bit
    // number.
    if (type == 3) {
        u16(static_cast<std::uint16_t>(value));
        u16(0);
    } else if (type == 1) {
        byte(value);
        for (int k = 0; k < 3; ++k) byte(0);
    } else {
        u32(value);
    }
    // A next-directory offset of 0 ends the chain.
    u32(0);
    return out;
}

// The LONG 0x10006 has 6 in its low 16 bits, so a reader that merely truncated it would report 6
// instead of the default 1. A 9 is passed through, and apply_exif_orientation leaves a picture
// alone for that value.
TEST(TiffOrientation, ReadsByteShortLongAndNothingElse) {
    const struct {
        const char* name;
        std::vector<std::uint8_t> tiff;
        std::uint16_t expected;
    } cases[] = {
        {"short 6 little-endian", tiff_with(false, 3, 1, 6), 6},
        {"short 8 big-endian", tiff_with(true, 3, 1, 8), 8},
        {"byte 3", tiff_with(false, 1, 1, 3), 3},
        {"long 5", tiff_with(true, 4, 1, 5), 5},
        {"ascii", tiff_with(false, 2, 2, '6'), 1},
        {"no elements", tiff_with(false, 3, 0, 6), 1},
        {"long beyond 16 bits", tiff_with(false, 4, 1, 0x10006), 1},
        {"value outside 1..8 is returned", tiff_with(false, 3, 1, 9), 9},
        {"not tiff", {'X', 'X', 42, 0, 8, 0, 0, 0}, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(tiff_orientation(c.tiff), c.expected) << c.name;
}

TEST(TiffOrientation, TruncatedOrPointingOutsideIsUpright) {
    auto tiff = tiff_with(false, 3, 1, 6);
    // The value starts at offset 8 + 2 + 12 + 8 = 30. The longest prefix tried is 31 bytes, which
    // ends halfway through the SHORT, so no prefix here contains the full value.
    for (std::size_t n = 0; n < tiff.size() - 6; ++n) {
        EXPECT_EQ(tiff_orientation(std::span(tiff.data(), n)), 1) << n;
    }
    auto far = tiff_with(false, 3, 3, 6);  // three SHORTs live at an offset: here a bogus one
    // Three SHORTs take six bytes and do not fit the field, which is then read as an offset.
    // Setting its low byte to 0xF0 points it to 240, far outside the 38-byte block.
    far[8 + 2 + 12 + 8] = 0xF0;
    EXPECT_EQ(tiff_orientation(far), 1);
}

TEST(ReadExifOrientation, FindsTheBlockInAJpegApp1) {
    const auto tiff = tiff_with(false, 3, 1, 7);
    std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0};  // an APP0 first
    // A segment's length counts its own two bytes and the six of the Exif signature besides the
    // TIFF block, here 38 + 8 = 46.
    const std::size_t length = tiff.size() + 8;
    jpeg.insert(jpeg.end(), {0xFF, 0xE1, std::uint8_t(length >> 8), std::uint8_t(length), 'E', 'x', 'i', 'f', 0, 0});
    jpeg.insert(jpeg.end(), tiff.begin(), tiff.end());
    jpeg.insert(jpeg.end(), {0xFF, 0xD9});
    EXPECT_EQ(read_exif_orientation(jpeg), 7);
    // The two end-marker bytes follow the TIFF block, so this index is the byte just before that
    // block: the second zero of the six-byte signature. Spoiling it alone is enough to make the
    // reader ignore the segment.
    jpeg[jpeg.size() - tiff.size() - 3] = 'x';  // "Exif" spoilt
    EXPECT_EQ(read_exif_orientation(jpeg), 1);
}

}  // namespace
}  // namespace kestil::imaging
