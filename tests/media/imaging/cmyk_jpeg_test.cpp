// CMYK and YCCK JPEGs: print workflows write them, and they must give the same colours as
// their RGB originals on every road (decoder, thumbnail, rendered picture, downscale). Three
// forms: ImageMagick's (YCCK behind an Adobe marker, inks inverted as Adobe's writers store
// them), plain CMYK behind an Adobe marker (inverted too), and CMYK without any marker.
#include <gtest/gtest.h>

#include <jpeglib.h>
#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "media/imaging/jpeg_turbo.h"
#include "media/imaging/render_media.h"
#include "media/imaging/thumbnail_build.h"
#include "tests/support/image_fixtures.h"

namespace kestil::imaging {
namespace {

using namespace testing;

// The four quadrants of kQuad: red, green, blue, white.
void expect_quad(const RgbImage& image, int tolerance) {
    const std::uint32_t w = image.width, h = image.height;
    const struct {
        std::uint32_t x, y;
        Rgb want;
    } spots[] = {{w / 4, h / 4, kRed}, {3 * w / 4, h / 4, kGreen}, {w / 4, 3 * h / 4, kBlue}, {3 * w / 4, 3 * h / 4, kWhite}};
    for (const auto& s : spots) {
        EXPECT_TRUE(near(pixel(image, s.x, s.y), s.want, tolerance))
            << describe(pixel(image, s.x, s.y)) << " at " << s.x << "," << s.y << ", want " << describe(s.want);
    }
}

// The inks of kQuad's colours: red is magenta and yellow, white is no ink at all.
std::vector<std::uint8_t> quad_inks(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> px;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const bool right = x >= w / 2, bottom = y >= h / 2;
            std::array<std::uint8_t, 4> ink = !bottom ? (!right ? std::array<std::uint8_t, 4>{0, 255, 255, 0}
                                                                : std::array<std::uint8_t, 4>{255, 0, 255, 0})
                                                      : (!right ? std::array<std::uint8_t, 4>{255, 255, 0, 0}
                                                                : std::array<std::uint8_t, 4>{0, 0, 0, 0});
            px.insert(px.end(), ink.begin(), ink.end());
        }
    }
    return px;
}

// A plain CMYK JPEG (no YCC transform) written with libjpeg, which TurboJPEG cannot write: with
// an Adobe marker the inks are stored inverted, as Adobe's writers do; without one, as they are.
std::vector<std::uint8_t> plain_cmyk_jpeg(std::uint32_t w, std::uint32_t h, bool adobe) {
    std::vector<std::uint8_t> inks = quad_inks(w, h);
    if (adobe)
        for (auto& v : inks) v = static_cast<std::uint8_t>(255 - v);
    jpeg_compress_struct c{};
    jpeg_error_mgr e{};
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, JCS_CMYK);
    c.write_Adobe_marker = adobe ? TRUE : FALSE;
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = inks.data() + std::size_t{c.next_scanline} * w * 4;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<std::uint8_t> jpeg(out, out + size);
    std::free(out);
    return jpeg;
}

std::string imagemagick_cmyk(const std::string& name, const std::string& size_args = "") {
    return convert_fixture(name, kQuad + size_args + " -colorspace CMYK -quality 95");
}

TEST(CmykJpeg, EachFormDecodesToItsColours) {
    const auto ycck = read_bytes(imagemagick_cmyk("ycck.jpg"));
    const auto adobe_cmyk = plain_cmyk_jpeg(64, 48, true);
    const auto bare_cmyk = plain_cmyk_jpeg(64, 48, false);
    const struct {
        const char* name;
        const std::vector<std::uint8_t>& bytes;
        int colorspace;
    } forms[] = {{"ImageMagick YCCK", ycck, TJCS_YCCK}, {"Adobe CMYK", adobe_cmyk, TJCS_CMYK}, {"bare CMYK", bare_cmyk, TJCS_CMYK}};
    for (const auto& f : forms) {
        SCOPED_TRACE(f.name);
        auto header = read_jpeg_header(f.bytes);
        ASSERT_TRUE(header) << header.error().text();
        EXPECT_EQ(header->colorspace, f.colorspace);
        auto full = decode_jpeg_turbo(f.bytes, 64);
        ASSERT_TRUE(full) << full.error().text();
        EXPECT_EQ(full->width, 64u);
        EXPECT_EQ(full->height, 48u);
        EXPECT_EQ(full->pixels.size(), 64u * 48u * 3u);
        expect_quad(*full, 40);
        auto scaled = decode_jpeg_turbo(f.bytes, 16);  // DCT scaling works for four channels too
        ASSERT_TRUE(scaled) << scaled.error().text();
        EXPECT_EQ(scaled->width, 16u);
        expect_quad(*scaled, 60);
    }
}

TEST(CmykJpeg, ThumbnailAndPictureRoadsShowIt) {
    const std::string path = imagemagick_cmyk("road.jpg");
    const ThumbnailOutcome thumb = build_thumbnail(path, media::ReadClass::background, nullptr);
    ASSERT_EQ(thumb.kind, ThumbnailOutcome::Kind::Built);
    auto small = decode_jpeg_turbo(thumb.image.jpeg, 256);
    ASSERT_TRUE(small);
    expect_quad(*small, 40);

    auto rendered = render_media_jpeg(path, 2560, media::ReadClass::interactive);
    ASSERT_TRUE(rendered) << rendered.error().text();
    auto picture = decode_jpeg_turbo(*rendered, 4096);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 64u);
    expect_quad(*picture, 40);

    // A screen-sized request of a large CMYK photo is shrunk rather than sent whole.
    const auto large = read_bytes(imagemagick_cmyk("large.jpg", " -scale 512x384"));
    auto shrunk = downscale_jpeg(large, 128);
    ASSERT_TRUE(shrunk) << shrunk.error().text();
    ASSERT_TRUE(shrunk->has_value());
    auto back = decode_jpeg_turbo(**shrunk, 4096);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 128u);
    expect_quad(*back, 40);
}

TEST(CmykJpeg, TheFourthChannelCountsAgainstTheDecodingLimit) {
    // 12,000 x 12,000 pixels fit the limit as RGB (432 MB) but not as CMYK (576 MB). Only the
    // frame header is changed: the refusal must come before any pixel is decoded.
    auto bytes = read_bytes(imagemagick_cmyk("limit.jpg"));
    for (std::size_t i = 2; i + 8 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC2)) {
            bytes[i + 5] = 12000 >> 8;
            bytes[i + 6] = 12000 & 0xFF;
            bytes[i + 7] = 12000 >> 8;
            bytes[i + 8] = 12000 & 0xFF;
            break;
        }
    }
    auto decoded = decode_jpeg_turbo(bytes, 12000);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().kind(), ImageErrorKind::Limits) << decoded.error().text();
}

}  // namespace
}  // namespace kestil::imaging
