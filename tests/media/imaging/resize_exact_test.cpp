// Resampling to an exact size: enlarging with the triangle filter, shrinking on the other axis at the
// same time, and the long-side scaling that enlarges as well as shrinks.
#include <gtest/gtest.h>

#include "media/imaging/resize.h"

namespace kestil::imaging {
namespace {

RgbImage grey_row(std::vector<std::uint8_t> values) {
    RgbImage image{static_cast<std::uint32_t>(values.size()), 1, std::vector<std::uint8_t>(values.size() * 3)};
    for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = values[i / 3];
    return image;
}

TEST(ResizeExact, EnlargesWithTheTriangleFilter) {
    auto out = resize_rgb_exact(grey_row({0, 100}), 4, 1);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->width, 4u);
    const std::uint8_t want[] = {0, 25, 75, 100};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(out->pixels[x * 3], want[x]) << x;
}

TEST(ResizeExact, EachAxisGetsItsOwnScale) {
    RgbImage tall{2, 8, std::vector<std::uint8_t>(2 * 8 * 3, 90)};
    auto out = resize_rgb_exact(tall, 6, 3);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width, 6u);
    EXPECT_EQ(out->height, 3u);
    for (auto v : out->pixels) EXPECT_EQ(v, 90);
    EXPECT_FALSE(resize_rgb_exact(tall, 0, 3));
    EXPECT_FALSE(resize_rgb_exact(RgbImage{}, 4, 4));
}

TEST(ResizeExact, LanczosFiltersKeepFlatAreasAndSharpenEdgesMoreThanTheTriangle) {
    RgbImage flat{300, 200, std::vector<std::uint8_t>(300 * 200 * 3, 137)};
    for (const ResampleFilter* f : {&kLanczos3Filter, &kLanczos8Filter}) {
        auto out = resize_rgb_exact(flat, 97, 61, *f);
        ASSERT_TRUE(out);
        for (auto v : out->pixels) ASSERT_EQ(v, 137);
    }
    // A step from 0 to 200 shrunk by 4: the long filters keep a steeper edge (and ring past it).
    std::vector<std::uint8_t> step(64);
    for (std::size_t i = 32; i < 64; ++i) step[i] = 200;
    auto slope = [&](const ResampleFilter& f) {
        auto out = resize_rgb_exact(grey_row(step), 16, 1, f);
        EXPECT_TRUE(out);
        return int(out->pixels[8 * 3]) - int(out->pixels[7 * 3]);
    };
    EXPECT_GT(slope(kLanczos3Filter), slope(kTriangleFilter));
    EXPECT_GT(slope(kLanczos8Filter), slope(kTriangleFilter));
}

TEST(ResizeExact, ScaledSizeEnlargesAndShrinks) {
    EXPECT_EQ(scaled_size(100, 50, 1280).width, 1280u);
    EXPECT_EQ(scaled_size(100, 50, 1280).height, 640u);
    EXPECT_EQ(scaled_size(1000, 427, 1280).height, 547u);  // 546.56
    EXPECT_EQ(scaled_size(5000, 10, 1280).height, 3u);
    EXPECT_EQ(scaled_size(10, 5000, 640).width, 1u);       // never 0
    EXPECT_EQ(fitted_size(100, 50, 1280).width, 100u);     // fitting never enlarges
}

}  // namespace
}  // namespace kestil::imaging
