// The decoding step of the render: which decoder each kind of file goes to (seen from the
// size it comes back at), JPEG scaling that never enlarges, EXIF orientations 1 to 8, and
// the failures that end the render.
#include <gtest/gtest.h>

#include "edit/render/decode_for_render.h"
#include "media/imaging/jpeg_turbo.h"
#include "media/imaging/orientation.h"
#include "tests/support/image_fixtures.h"

namespace kestil::edit {
namespace {

using imaging::ImageErrorKind;
using imaging::RgbImage;
namespace fx = imaging::testing;

struct Size {
    std::uint32_t w, h;
    bool operator==(const Size&) const = default;
};

Size size_of(const std::string& path, std::uint32_t hint) {
    auto image = decode_for_render(path, hint);
    EXPECT_TRUE(image.ok()) << path << ": " << (image ? "" : image.error().text());
    return image ? Size{image->width, image->height} : Size{0, 0};
}

std::string jpeg_800() { return fx::convert_fixture("render-800.jpg", "-size 800x600 plasma:fractal -seed 3 -quality 90"); }

TEST(DecodeForRender, EachFormatTakesItsRoad) {
    const std::string jpeg = jpeg_800();
    const std::string jpeg_named_png = fx::make_fixture("jpeg-named.png", "cp '" + jpeg + "' {out}");
    const std::string png = fx::convert_fixture("render-quad.png", fx::kQuad, "PNG24:");
    const std::string tga = fx::convert_fixture("render-quad.tga", fx::kQuad);
    const std::string psd = fx::convert_fixture("render-quad.psd", fx::kQuad + " -type TrueColor -depth 8");
    const std::string heic = fx::make_fixture("render-quad.heic", "heif-enc -q 95 -o {out} '" + png + "'");
    const struct {
        const char* road;
        std::string path;
        std::uint32_t hint;
        Size size;
    } cases[] = {
        {"JPEG at 1/8", jpeg, 100, {100, 75}},
        {"JPEG at 1/2", jpeg, 350, {400, 300}},
        {"JPEG by its bytes, whatever the name", jpeg_named_png, 100, {100, 75}},
        {"JPEG without a hint", jpeg, kFullSizeHint, {800, 600}},
        {"content decoders at full size", png, 16, {64, 48}},
        {"TGA shrunk to the hint", tga, 16, {16, 12}},
        {"TGA smaller than the hint", tga, 100, {64, 48}},
        {"Photoshop shrunk to the hint", psd, 32, {32, 24}},
        {"fallback renderer within the hint", heic, 16, {16, 12}},
        {"fallback renderer at most 4096", heic, kFullSizeHint, {64, 48}},
    };
    for (const auto& c : cases) EXPECT_EQ(size_of(c.path, c.hint), c.size) << c.road;
}

TEST(DecodeForRender, JpegScalingNeverEnlarges) {
    // TurboJPEG offers 5/4, which would reach 1000 exactly; a render decodes at most at full size.
    EXPECT_EQ(size_of(jpeg_800(), 1000), (Size{800, 600}));
    EXPECT_EQ(size_of(jpeg_800(), 800), (Size{800, 600}));
    EXPECT_EQ(size_of(jpeg_800(), 799), (Size{800, 600}));
}

TEST(DecodeForRender, OrientationsOneToEightComeOutUpright) {
    const std::string plain = fx::convert_fixture("render-quad.jpg", fx::kQuad + " -quality 95");
    auto raw = decode_for_render(plain, kFullSizeHint);
    ASSERT_TRUE(raw.ok());
    for (int o = 1; o <= 8; ++o) {
        const std::string path = fx::with_orientation("render-quad-" + std::to_string(o) + ".jpg", plain, o);
        auto image = decode_for_render(path, kFullSizeHint);
        ASSERT_TRUE(image.ok()) << o;
        const RgbImage expected = imaging::apply_exif_orientation(*raw, static_cast<std::uint16_t>(o));
        EXPECT_EQ(image->width, expected.width) << o;
        EXPECT_EQ(image->height, expected.height) << o;
        EXPECT_TRUE(image->pixels == expected.pixels) << o;
    }
    // Orientation 6 is a quarter turn clockwise: red (top left) ends top right, blue top left.
    auto six = decode_for_render(fx::with_orientation("render-quad-6.jpg", plain, 6), kFullSizeHint);
    ASSERT_TRUE(six.ok());
    EXPECT_EQ(six->width, 48u);
    EXPECT_TRUE(fx::near(fx::pixel(*six, 40, 8), fx::kRed, 24)) << fx::describe(fx::pixel(*six, 40, 8));
    EXPECT_TRUE(fx::near(fx::pixel(*six, 8, 8), fx::kBlue, 24)) << fx::describe(fx::pixel(*six, 8, 8));
    EXPECT_TRUE(fx::near(fx::pixel(*six, 40, 56), fx::kGreen, 24)) << fx::describe(fx::pixel(*six, 40, 56));
}

TEST(DecodeForRender, FailuresEndTheRender) {
    auto missing = decode_for_render(fx::fixture_dir() + "/no-such-photo.jpg", 100);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind(), ImageErrorKind::Io);

    // A JPEG by its first bytes that TurboJPEG rejects: its error, no other decoder tried.
    const std::string broken = fx::write_fixture_bytes("broken.png", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'});
    auto bad = decode_for_render(broken, 100);
    ASSERT_FALSE(bad.ok());
    const auto direct = imaging::decode_jpeg_turbo(fx::read_bytes(broken), 100);
    ASSERT_FALSE(direct.ok());
    EXPECT_EQ(bad.error().text(), direct.error().text());

    // Not a picture at all: the fallback renderer's error.
    const std::string text = fx::write_fixture_bytes("notes.jpg", {'h', 'e', 'l', 'l', 'o', '\n'});
    auto none = decode_for_render(text, 100);
    ASSERT_FALSE(none.ok());
}

}  // namespace
}  // namespace kestil::edit
