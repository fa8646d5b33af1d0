// The JPEG encoder's quality and subsampling, read back from its output, and the DCT-scaled
// downscaler's sizes, refusals and orientation.
#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <optional>
#include <vector>

#include "media/imaging/jpeg_turbo.h"
#include "media/imaging/render_media.h"
#include "media/imaging/thumbnail_jpeg.h"
#include "tests/support/image_fixtures.h"

namespace kestil::imaging {
namespace {

using namespace testing;

// The first entries, in zigzag order, of the luminance table (table 0) of the first DQT segment.
std::vector<int> luminance_table_head(const std::vector<std::uint8_t>& jpeg, std::size_t count) {
    // A plain byte search, not a walk over segments, so it relies on no earlier segment containing
    // the pair FF DB. An empty result differs from any expected head, which makes the caller's
    // comparison fail.
    for (std::size_t i = 2; i + 4 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDB) {
            // Skips the marker and the two-byte length. The byte here holds precision in its high
            // half and table number in its low half, and the entries follow it.
            const std::size_t table = i + 4;
            if ((jpeg[table] & 0x0F) != 0 || (jpeg[table] >> 4) != 0) return {};  // table 0, 8-bit
            std::vector<int> out;
            // count must not exceed the 64 entries of a table, as the reads are not checked
            // against the end.
            for (std::size_t k = 0; k < count; ++k) out.push_back(jpeg[table + 1 + k]);
            return out;
        }
    }
    return {};
}

// Red grows with x and green with y, while blue stays at 128. Pixels are appended row by row,
// three bytes each. At (20, 15) of a 40 x 30 picture this gives (127, 127, 128). The slow change
// keeps chroma subsampling from altering colours much.
RgbImage gradient(std::uint32_t w, std::uint32_t h) {
    RgbImage image{w, h, {}};
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            image.pixels.insert(image.pixels.end(), {std::uint8_t(x * 255 / w), std::uint8_t(y * 255 / h), 128});
        }
    }
    return image;
}

TEST(EncodeJpeg, WritesTheAskedQualityWith420Subsampling) {
    // The libjpeg quality scaling of the standard luminance table (16, 11, 12 in zigzag order):
    // quality 80 scales by 40 %, quality 90 by 20 %, rounding as (v * s + 50) / 100.
    const struct {
        int quality;
        // For quality 80, 16 * 40 + 50 is 690, giving 6, while 11 and 12 give 4 and 5. Quality 50
        // scales by 100 % and leaves the table unchanged.
        std::vector<int> head;
    } cases[] = {{80, {6, 4, 5}}, {90, {3, 2, 2}}, {50, {16, 11, 12}}};
    const RgbImage source = gradient(40, 30);
    for (const auto& c : cases) {
        auto jpeg = encode_jpeg(source, c.quality);
        ASSERT_TRUE(jpeg) << jpeg.error().text();
        EXPECT_EQ(luminance_table_head(*jpeg, 3), c.head) << c.quality;
        auto header = read_jpeg_header(*jpeg);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->subsampling, TJSAMP_420);
        EXPECT_EQ(header->width, 40u);
        EXPECT_EQ(header->height, 30u);
        // The limit is far above 40 x 30, so the picture comes back unscaled and the same
        // coordinates can be compared.
        auto back = decode_jpeg_turbo(*jpeg, 1u << 20);
        ASSERT_TRUE(back);
        EXPECT_TRUE(near(pixel(*back, 20, 15), pixel(source, 20, 15), 12)) << c.quality;
    }
}

TEST(EncodeJpeg, RefusesEmptyAndShortPictures) {
    EXPECT_FALSE(encode_jpeg(RgbImage{}, 80));
    // 10 x 10 pixels need 300 bytes, so this is one short.
    EXPECT_FALSE(encode_jpeg(RgbImage{10, 10, std::vector<std::uint8_t>(299)}, 80));
    // The buffer has the right length here, but JPEG stores sizes in 16 bits and cannot express
    // 70000.
    EXPECT_FALSE(encode_jpeg(RgbImage{70000, 1, std::vector<std::uint8_t>(210000)}, 80));
}

TEST(MakeThumbnailJpeg, EncodesAtQuality80) {
    auto thumb = make_thumbnail_jpeg(gradient(300, 200), 1);
    ASSERT_TRUE(thumb);
    // The same head as for quality 80 above.
    EXPECT_EQ(luminance_table_head(thumb->jpeg, 3), (std::vector<int>{6, 4, 5}));
}

class DownscaleJpeg : public ::testing::Test {
protected:
    static const std::vector<std::uint8_t>& big() {
        // Built on first use and then shared by the tests in this process, as encoding 12 million
        // pixels is slow.
        static const auto bytes = read_bytes(convert_fixture("big.jpg", "-size 4000x3000 gradient:red-blue -quality 85"));
        return bytes;
    }
};

TEST_F(DownscaleJpeg, DecodesAtTheSmallestScaleThatStillReachesTheLimit) {
    // The expected sizes are 1/8, 1/4 and 1/2 of 4000 x 3000. A limit of 501 is just past 500, so
    // 1000 is taken. 2001 is past one half, which gives success with an empty optional, not an
    // error. The largest 32-bit limit must not wrap around in the arithmetic.
    const struct {
        std::uint32_t max;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    } cases[] = {
        {1000, {{1000, 750}}}, {501, {{1000, 750}}}, {500, {{500, 375}}}, {2000, {{2000, 1500}}},
        {2001, std::nullopt},  {4096, std::nullopt}, {0xFFFFFFFFu, std::nullopt},
    };
    for (const auto& c : cases) {
        auto out = downscale_jpeg(big(), c.max);
        ASSERT_TRUE(out) << c.max << ": " << out.error().text();
        ASSERT_EQ(out->has_value(), c.size.has_value()) << c.max;
        // Both optionals agree by now, so after this line the double dereference of out is valid.
        if (!c.size) continue;
        auto header = read_jpeg_header(**out);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->width, c.size->first) << c.max;
        EXPECT_EQ(header->height, c.size->second) << c.max;
        EXPECT_EQ(luminance_table_head(**out, 2), (std::vector<int>{3, 2})) << "quality 90";
    }
}

TEST_F(DownscaleJpeg, TurnsByTheExifOrientation) {
    const std::string plain = convert_fixture("big-plain.jpg", "-size 4000x3000 xc:gray -quality 60");
    auto out = downscale_jpeg(read_bytes(with_orientation("big-6.jpg", plain, 6)), 1000);
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->has_value());
    auto header = read_jpeg_header(**out);
    ASSERT_TRUE(header);
    // Orientation 6 is a quarter turn, so the 1000 x 750 result becomes 750 x 1000.
    EXPECT_EQ(header->width, 750u);
    EXPECT_EQ(header->height, 1000u);
}

TEST_F(DownscaleJpeg, AnUnreadableHeaderIsAnError) {
    const std::vector<std::uint8_t> garbage = {0xFF, 0xD8, 0xFF, 0x00, 0x01};
    EXPECT_FALSE(downscale_jpeg(garbage, 100));
    EXPECT_FALSE(downscale_jpeg({}, 100));
    // auto makes a copy, so the shared picture stays whole for other tests.
    auto cut = big();
    cut.resize(cut.size() / 3);
    auto out = downscale_jpeg(cut, 1000);  // the header reads; the data ends early
    ASSERT_FALSE(out);
    // libjpeg itself only warns when data ends early and fills in the rest, so this checks that a
    // partly decoded picture is not returned as good.
    EXPECT_EQ(out.error().kind(), ImageErrorKind::TurboJpeg);
}

}  // namespace
}  // namespace kestil::imaging
