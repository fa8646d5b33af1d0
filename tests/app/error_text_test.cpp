// The downscaled copy of a large JPEG: none below twice the asked size, a DCT-scaled copy from there
// on, and the decoder's error for bytes that are no JPEG.
#include "app/core/error_text.h"

#include <gtest/gtest.h>

#include "media/imaging/jpeg_turbo.h"

namespace kestil::app {
namespace {

std::vector<std::uint8_t> jpeg_of(std::uint32_t width, std::uint32_t height) {
    imaging::RgbImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
    for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i / 3 % 251);
    auto jpeg = imaging::encode_jpeg(image, 90);
    return jpeg ? std::move(jpeg).value() : std::vector<std::uint8_t>{};
}

TEST(ScaledMediaJpeg, ScalesOnlyFromTwiceTheAskedSide) {
    const std::vector<std::uint8_t> photo = jpeg_of(4000, 3000);
    ASSERT_FALSE(photo.empty());
    struct Case {
        std::uint32_t max;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    } cases[] = {
        {1000, std::pair{1000u, 750u}},  // scale 1/4
        {2000, std::pair{2000u, 1500u}},  // exactly twice: scale 1/2
        {2001, std::nullopt},            // 4000 is less than twice 2001
        {5000, std::nullopt},
    };
    for (const auto& c : cases) {
        auto scaled = scaled_media_jpeg(c.max, photo);
        ASSERT_TRUE(scaled.ok()) << c.max << ": " << scaled.error().text();
        ASSERT_EQ(scaled->has_value(), c.size.has_value()) << c.max;
        if (!c.size) continue;
        auto header = imaging::read_jpeg_header(**scaled);
        ASSERT_TRUE(header.ok()) << c.max;
        EXPECT_EQ(header->width, c.size->first) << c.max;
        EXPECT_EQ(header->height, c.size->second) << c.max;
    }
}

TEST(ScaledMediaJpeg, BytesThatAreNoJpegAreAnError) {
    for (const std::vector<std::uint8_t>& garbage :
         {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{'n', 'o', 't', ' ', 'j', 'p', 'e', 'g'},
          std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 0x00}}) {
        auto scaled = scaled_media_jpeg(100, garbage);
        ASSERT_FALSE(scaled.ok()) << garbage.size();
        EXPECT_FALSE(scaled.error().text().empty());
    }
}

}  // namespace
}  // namespace kestil::app
