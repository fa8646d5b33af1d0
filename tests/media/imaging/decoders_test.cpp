// Every decoder over pictures made by ImageMagick, exiftool and heif-enc: sizes, orientation, a few
// pixels, and the failures of hostile or damaged files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/i18n.h"
#include "media/imaging/decode_image.h"
#include "media/imaging/decoders.h"
#include "media/imaging/exif_orientation.h"
#include "media/imaging/jpeg_turbo.h"
#include "media/imaging/thumbnail_build.h"
#include "tests/support/image_fixtures.h"

namespace kestil::imaging {
namespace {

using namespace testing;

// Decodes the way the thumbnail road does for a file of that name.
ImageResult<RgbImage> decode_path(const std::string& path) {
    // The bytes are read once and handed on. HEIC and AVIF go to decode_heif by extension, while
    // all other names go to decode_image_file, which also gets the path because TGA is accepted by
    // name alone.
    const auto bytes = read_bytes(path);
    if (path.ends_with(".heic") || path.ends_with(".avif")) return decode_heif(bytes);
    return decode_image_file(bytes, path);
}

struct QuadCase {
    const char* name;  // file name; the extension picks the format
    const char* extra;  // further ImageMagick arguments
    // Allowed difference passed to near() for each probe: 0 where the format stores colours
    // exactly, 40 for JPEG, lossy WebP and HEIC.
    int tolerance;
};

// GoogleTest finds this by argument-dependent lookup and prints the file name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const QuadCase& c, std::ostream* os) { *os << c.name; }

class QuadPictures : public ::testing::TestWithParam<QuadCase> {};

// Each format keeps the four quadrants where they are.
TEST_P(QuadPictures, DecodeToTheirQuadrants) {
    const auto& c = GetParam();
    std::string path;
    // HEIC takes two steps: ImageMagick writes a PNG and heif-enc encodes it. c.extra is not used
    // on this branch, so arguments added to a .heic case would have no effect.
    if (std::string(c.name).ends_with(".heic")) {
        const std::string png = convert_fixture("heic-source.png", kQuad, "PNG24:");
        path = make_fixture(c.name, "heif-enc -q 95 -o {out} '" + png + "'");
    } else {
        path = convert_fixture(c.name, kQuad + " " + c.extra);
    }
    auto image = decode_path(path);
    // ASSERT rather than EXPECT, because the lines below dereference the result, and the probes
    // are only valid once the size is known to be 64 x 48.
    ASSERT_TRUE(image) << image.error().text();
    ASSERT_EQ(image->width, 64u);
    ASSERT_EQ(image->height, 48u);
    // The quadrants meet at x 32 and y 24. Four probes sit near the corners and two further in, so
    // a mirrored, turned or shifted picture shows up. Reading the rows upside down, for example,
    // would put blue at (3, 3) where red is expected. Staying clear of the seams keeps lossy blur
    // between quadrants out of the comparison.
    const struct {
        std::uint32_t x, y;
        Rgb expected;
    } probes[] = {{3, 3, kRed}, {60, 3, kGreen}, {3, 44, kBlue}, {60, 44, kWhite}, {20, 10, kRed}, {45, 40, kWhite}};
    for (const auto& p : probes) {
        EXPECT_TRUE(near(pixel(*image, p.x, p.y), p.expected, c.tolerance))
            << c.name << " at " << p.x << "," << p.y << ": " << describe(pixel(*image, p.x, p.y));
    }
}

// GoogleTest allows only letters, digits and underscores in parameter names, so "quad-16bit.png"
// becomes "quad_16bit_png". Names must also be unique after the replacement: "a-b.png" and
// "a_b.png" would clash.
std::string case_name(const ::testing::TestParamInfo<QuadCase>& info) {
    std::string name = info.param.name;
    for (char& ch : name) {
        // The cast matters because std::isalnum is undefined for negative values, which a plain
        // char can hold.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
}

// Interlaced, palette, 16-bit and bottom-up variants share the expectations of the plain ones,
// since storage order and depth must not alter the result. The flipped TGA marked BottomLeft must
// still come out upright. A new format needs one line here, with tolerance 0 if it is lossless.
INSTANTIATE_TEST_SUITE_P(
    Formats, QuadPictures,
    ::testing::Values(QuadCase{"quad.jpg", "-quality 95", 40}, QuadCase{"quad-progressive.jpg", "-quality 95 -interlace JPEG", 40},
                      QuadCase{"quad.png", "", 0}, QuadCase{"quad-interlaced.png", "-interlace PNG", 0},
                      QuadCase{"quad-16bit.png", "-depth 16", 0}, QuadCase{"quad-palette.png", "-type Palette", 0},
                      QuadCase{"quad.gif", "", 0}, QuadCase{"quad-interlaced.gif", "-interlace GIF", 0},
                      QuadCase{"quad.webp", "-quality 95", 40}, QuadCase{"quad-lossless.webp", "-define webp:lossless=true", 0},
                      QuadCase{"quad.bmp", "", 0}, QuadCase{"quad-v3.bmp", "-define bmp:format=bmp3", 0},
                      QuadCase{"quad.tga", "-orient TopLeft", 0}, QuadCase{"quad-bottom-up.tga", "-flip -orient BottomLeft", 0},
                      QuadCase{"quad.psd", "-type TrueColor -depth 8", 0}, QuadCase{"quad.heic", "", 40}),
    case_name);

TEST(Decoders, GreyPicturesBecomeEqualChannels) {
    for (const char* name : {"grey.jpg", "grey.png", "grey16.png"}) {
        const std::string extra = std::string(name) == "grey16.png" ? " -depth 16" : "";
        // The sources hold a single grey channel, in 8 or 16 bits, which the decoder has to spread
        // over three and reduce to 8 bits.
        const std::string path = convert_fixture(name, "-size 16x8 xc:gray50 -colorspace Gray" + extra);
        auto image = decode_path(path);
        ASSERT_TRUE(image) << name << ": " << image.error().text();
        const Rgb p = pixel(*image, 5, 5);
        // Half of 255 is 127.5, so 126 to 130 is accepted for rounding and JPEG loss, but the
        // three channels must be exactly equal.
        EXPECT_TRUE(p.r == p.g && p.g == p.b && std::abs(p.r - 128) <= 2) << name << " " << describe(p);
    }
}

TEST(Decoders, AlphaIsDroppedExceptInPhotoshopWhichCompositesOntoWhite) {
    // Left pixel opaque red, right pixel half-transparent blue: the colour channels come through.
    const std::string half = "-size 1x1 xc:red \\( -size 1x1 xc:'rgba(0,0,255,0.5)' \\) +append";
    for (const char* name : {"alpha.png", "alpha-lossless.webp"}) {
        // The colours are compared with tolerance 0, so WebP has to be written lossless.
        const std::string extra = std::string(name).ends_with(".webp") ? " -define webp:lossless=true" : "";
        auto image = decode_path(convert_fixture(name, half + extra));
        ASSERT_TRUE(image) << name << ": " << image.error().text();
        EXPECT_TRUE(near(pixel(*image, 0, 0), kRed, 0)) << name;
        // Blending onto white would give about (127, 127, 255) here, so pure blue shows that alpha
        // was dropped and not applied.
        EXPECT_TRUE(near(pixel(*image, 1, 0), kBlue, 0)) << name << " " << describe(pixel(*image, 1, 0));
    }
    // Photoshop: a fully transparent pixel becomes white, an opaque one keeps its colour.
    const std::string clear = "-size 1x1 xc:red \\( -size 1x1 xc:none \\) +append -type TrueColorAlpha -depth 8";
    auto psd = decode_path(convert_fixture("alpha.psd", clear));
    ASSERT_TRUE(psd) << psd.error().text();
    EXPECT_TRUE(near(pixel(*psd, 0, 0), kRed, 0));
    // xc:none is black with zero alpha, so the expected white differs from the colour the source
    // names for that pixel.
    EXPECT_TRUE(near(pixel(*psd, 1, 0), kWhite, 0)) << describe(pixel(*psd, 1, 0));
}

TEST(Decoders, OnePixelPictures) {
    for (const char* name : {"one.jpg", "one.png", "one.gif", "one.webp", "one.bmp", "one.tga", "one.psd"}) {
        // A single pixel exercises row padding, for instance a 3-byte BMP row padded to 4.
        // TrueColor and depth 8 are needed by the PSD, since decode_psd refuses other modes and
        // depths. The one tolerance of 40 is there for the JPEG.
        auto image = decode_path(convert_fixture(name, "-size 1x1 xc:red -type TrueColor -depth 8"));
        ASSERT_TRUE(image) << name << ": " << image.error().text();
        EXPECT_EQ(image->width, 1u) << name;
        EXPECT_EQ(image->height, 1u) << name;
        EXPECT_TRUE(near(pixel(*image, 0, 0), kRed, 40)) << name << " " << describe(pixel(*image, 0, 0));
    }
}

// A CMYK JPEG decodes to its colours; a damaged one fails as undecodable without crashing.
TEST(Decoders, CmykJpegDecodesAndADamagedOneIsUndecodable) {
    const std::string path = convert_fixture("cmyk.jpg", kQuad + " -colorspace CMYK");
    const auto bytes = read_bytes(path);
    auto image = decode_image_file(bytes, path);
    ASSERT_TRUE(image) << image.error().text();
    // The probes are the centres of the red and white quadrants, far from the seams. Inverted CMYK
    // values would make white come out dark.
    EXPECT_TRUE(near(pixel(*image, 16, 12), kRed, 40)) << describe(pixel(*image, 16, 12));
    EXPECT_TRUE(near(pixel(*image, 48, 36), kWhite, 40)) << describe(pixel(*image, 48, 36));

    // Keeps the first two thirds in integer arithmetic, so 1000 bytes become 666. The cast is for
    // the signed offset that iterators take.
    const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() * 2 / 3));
    auto damaged = decode_image_file(cut, path);
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().kind(), ImageErrorKind::TurboJpeg);
    // The classifier gets the bytes as well as the error, and both must be those of the same file.
    // Damaged data in a recognised picture gives Undecodable.
    EXPECT_EQ(classify_decode_error(cut, damaged.error()), ThumbnailErrorClass::Undecodable);
}

TEST(Decoders, TgaIsReadOnlyWhenTheNameSaysSo) {
    const auto bytes = read_bytes(convert_fixture("named.tga", kQuad));
    // The path need not exist, since the bytes are passed in and the name only serves to pick the
    // format.
    EXPECT_TRUE(decode_image_file(bytes, "/x/picture.tga"));
    auto as_png = decode_image_file(bytes, "/x/picture.png");
    ASSERT_FALSE(as_png);
    EXPECT_EQ(as_png.error().message(), i18n::tr("thumb.image_decode_failed"));
    // The outer message is the general one, and the reason sits one step down the chain. at()
    // throws if there is no second entry, so a missing cause fails the test instead of reading out
    // of range.
    EXPECT_EQ(as_png.error().chain().at(1).kind, ImageErrorKind::Unsupported);
}

TEST(Decoders, TiffIsNotRead) {
    const std::string path = convert_fixture("quad.tif", kQuad);
    const auto bytes = read_bytes(path);
    auto image = decode_image_file(bytes, path);
    ASSERT_FALSE(image);
    // A format that is not supported says nothing about damage, so the class is None and not
    // Undecodable.
    EXPECT_EQ(classify_decode_error(bytes, image.error()), ThumbnailErrorClass::None);
}

// Photoshop documents: the header checks come before the reader, each with its own message.
TEST(Decoders, PhotoshopChecks) {
    const auto good = read_bytes(convert_fixture("checks.psd", kQuad + " -type TrueColor -depth 8"));
    // Overwrites bytes in a fresh copy, so the cases do not affect each other. The copy does not
    // grow: offset plus the length of the patch must stay inside the file.
    auto patched = [&](std::size_t offset, std::vector<std::uint8_t> with) {
        auto copy = good;
        std::copy(with.begin(), with.end(), copy.begin() + static_cast<std::ptrdiff_t>(offset));
        return copy;
    };
    // The PSD header is 26 bytes, big-endian: version at 4, height at 14, width at 18, depth at
    // 22, colour mode at 24. The first case, with 20 bytes, ends inside it. In the size case
    // 0x2710 is 10000 rows and 0x2711 is 10001 columns, or 100,010,000 pixels.
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* key;
    } cases[] = {
        {"short", std::vector<std::uint8_t>(good.begin(), good.begin() + 20), "thumb.psd_invalid_header"},
        {"version 2", patched(4, {0, 2}), "thumb.psd_invalid_header"},
        {"10001 x 10000", patched(14, {0, 0, 0x27, 0x10, 0, 0, 0x27, 0x11}), "thumb.psd_size_unsupported"},
        {"zero height", patched(14, {0, 0, 0, 0}), "thumb.psd_size_unsupported"},
        {"16-bit", patched(22, {0, 16}), "thumb.psd_rgb_unsupported"},
        {"cmyk mode", patched(24, {0, 4}), "thumb.psd_rgb_unsupported"},
    };
    for (const auto& c : cases) {
        // decode_psd is called directly, so the text compared is that of the header check itself.
        auto image = decode_psd(c.bytes);
        ASSERT_FALSE(image) << c.name;
        EXPECT_EQ(image.error().text(), i18n::tr(c.key)) << c.name;
        // Refusals by the header checks count as None, even for the 20-byte file, whereas a PSD
        // cut in half in TruncatedFilesFail is Undecodable.
        EXPECT_EQ(classify_decode_error(c.bytes, image.error()), ThumbnailErrorClass::None) << c.name;
    }
    // Real CMYK and 16-bit documents from ImageMagick.
    for (const char* name : {"cmyk.psd", "deep.psd"}) {
        const std::string extra = std::string(name) == "cmyk.psd" ? " -colorspace CMYK" : " -depth 16";
        auto image = decode_psd(read_bytes(convert_fixture(name, kQuad + extra)));
        ASSERT_FALSE(image) << name;
        EXPECT_EQ(image.error().text(), i18n::tr("thumb.psd_rgb_unsupported")) << name;
    }
}

// Header fields patched to declare a huge picture in a tiny file: refused before any pixel buffer.
TEST(Decoders, HugeDeclaredSizesAreRefusedAsLimits) {
    // Takes the file by value, so each case patches its own copy. The patch must fit inside the
    // file, as nothing is extended.
    auto patch = [](std::vector<std::uint8_t> bytes, std::size_t offset, std::vector<std::uint8_t> with) {
        std::copy(with.begin(), with.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
        return bytes;
    };
    const auto gif = read_bytes(convert_fixture("small.gif", "-size 8x8 xc:red"));
    const auto bmp = read_bytes(convert_fixture("small.bmp", "-size 8x8 xc:red"));
    const auto tga = read_bytes(convert_fixture("small.tga", "-size 8x8 xc:red"));
    // All three formats store sizes little-endian: GIF has 2-byte width and height from offset 6,
    // BMP 4-byte fields from 18, TGA 2-byte fields from 12. The bytes 0x60 0xEA are therefore
    // 0xEA60, or 60000. At three bytes a pixel, 60000 x 60000 would take 10.8 GB.
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        ImageResult<RgbImage> (*decode)(std::span<const std::uint8_t>);
    } cases[] = {
        {"gif screen 65535 x 65535", patch(gif, 6, {0xFF, 0xFF, 0xFF, 0xFF}), decode_gif},
        {"bmp 60000 x 60000", patch(bmp, 18, {0x60, 0xEA, 0, 0, 0x60, 0xEA, 0, 0}), decode_bmp},
        {"tga 65535 x 65535", patch(tga, 12, {0xFF, 0xFF, 0xFF, 0xFF}), decode_tga},
    };
    for (const auto& c : cases) {
        auto image = c.decode(c.bytes);
        ASSERT_FALSE(image) << c.name;
        // The kind matters, not just the failure: these files also lack the pixels they declare,
        // so a decoder that read on would fail too, but later and for another reason.
        EXPECT_EQ(image.error().kind(), ImageErrorKind::Limits) << c.name << ": " << image.error().text();
    }
}

// A PNG header of 100000 x 100000 pixels with correct CRCs and no data.
TEST(Decoders, HugePngHeaderIsRefusedAsLimits) {
    const auto small = read_bytes(convert_fixture("small.png", "-size 8x8 xc:red", "PNG24:"));
    // Eight signature bytes plus 25 of IHDR: length 4, type 4, data 13 and CRC 4.
    std::vector<std::uint8_t> png(small.begin(), small.begin() + 33);  // signature and IHDR
    // libpng reads the header chunks up to the first image data chunk; an empty one follows.
    const std::uint8_t empty_idat[] = {0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xAF, 0x06, 0x1E};
    png.insert(png.end(), std::begin(empty_idat), std::end(empty_idat));
    // PNG sizes are big-endian: 0x000186A0 is 65536 + 34464 = 100000.
    png[16] = 0; png[17] = 1; png[18] = 0x86; png[19] = 0xA0;  // width 100000
    png[20] = 0; png[21] = 1; png[22] = 0x86; png[23] = 0xA0;  // height 100000
    // Fix the IHDR CRC (over type and data) with the standard polynomial.
    std::uint32_t crc = 0xFFFFFFFF;
    // Bytes 12 to 28 are the four type letters and 13 data bytes. The length field at 8 to 11 is
    // not covered by the CRC.
    for (std::size_t i = 12; i < 29; ++i) {
        crc ^= png[i];
        // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is mixed in only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    crc ^= 0xFFFFFFFF;
    // The CRC is stored high byte first. With a wrong one the header would be refused as corrupt
    // and the size limit would not be tested.
    png[29] = std::uint8_t(crc >> 24); png[30] = std::uint8_t(crc >> 16); png[31] = std::uint8_t(crc >> 8); png[32] = std::uint8_t(crc);
    auto image = decode_png(png);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().kind(), ImageErrorKind::Limits) << image.error().text();
}

// A progressive JPEG whose frame header claims 65000 x 65000: its coefficients would need gigabytes.
TEST(Decoders, HugeProgressiveJpegIsRefusedBeforeDecoding) {
    auto bytes = read_bytes(convert_fixture("small-progressive.jpg", "-size 16x16 xc:red -interlace JPEG"));
    bool patched = false;
    // Looks for the progressive frame marker, starting after the two-byte start marker. Marker,
    // length and precision take five bytes, so height is at i + 5 and width at i + 7. 0xFDE8 is
    // 65000.
    for (std::size_t i = 2; i + 9 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC2) {
            bytes[i + 5] = 0xFD; bytes[i + 6] = 0xE8; bytes[i + 7] = 0xFD; bytes[i + 8] = 0xE8;
            patched = true;
            break;
        }
    }
    // Without a patched header the test would decode an ordinary 16 x 16 picture.
    ASSERT_TRUE(patched);
    // A small target does not make this cheap: even at 1/8 the picture would be 8125 x 8125.
    auto image = decode_jpeg_turbo(bytes, 256);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().kind(), ImageErrorKind::Limits) << image.error().text();
    EXPECT_EQ(classify_decode_error(bytes, image.error()), ThumbnailErrorClass::None);
}

struct TruncatedCase {
    const char* name;
    const char* args;
};

// Half of each file: an error (never a crash), and for recognised pictures the data-error class.
TEST(Decoders, TruncatedFilesFail) {
    const TruncatedCase cases[] = {
        {"cut.jpg", "-quality 90"}, {"cut-progressive.jpg", "-interlace JPEG"}, {"cut.png", ""},
        {"cut.gif", ""},           {"cut.webp", ""},                           {"cut.bmp", ""},
        {"cut.psd", "-type TrueColor -depth 8"},
    };
    for (const auto& c : cases) {
        // The uneven plasma texture compresses poorly, which gives the files enough image data for
        // the cut to matter. A flat colour would leave little besides headers.
        const std::string path = convert_fixture(c.name, "-size 64x64 plasma:fractal -seed 7 " + std::string(c.args));
        auto bytes = read_bytes(path);
        // The front half keeps the signature, by which the picture is still recognised.
        bytes.resize(bytes.size() / 2);
        auto image = decode_image_file(bytes, path);
        ASSERT_FALSE(image) << c.name;
        EXPECT_EQ(classify_decode_error(bytes, image.error()), ThumbnailErrorClass::Undecodable)
            << c.name << ": " << image.error().text();
    }
    // TGA has no signature, so its broken data is not blamed on a picture: nothing is recorded.
    const std::string tga = convert_fixture("cut.tga", "-size 64x64 plasma:fractal -seed 7");
    auto tga_bytes = read_bytes(tga);
    tga_bytes.resize(tga_bytes.size() / 2);
    auto tga_image = decode_image_file(tga_bytes, tga);
    ASSERT_FALSE(tga_image);
    // The innermost cause is Decoding, so the TGA reader was chosen by name and failed on the
    // data. Unsupported would mean it was not tried.
    EXPECT_EQ(tga_image.error().chain().back().kind, ImageErrorKind::Decoding);
    EXPECT_EQ(classify_decode_error(tga_bytes, tga_image.error()), ThumbnailErrorClass::None);
    auto heic = read_bytes(make_fixture("cut.heic", "heif-enc -o {out} '" + convert_fixture("cut-src.png", kQuad, "PNG24:") + "'"));
    heic.resize(heic.size() / 2);
    // HEIC goes straight to decode_heif, and only the failure is checked, not its kind or class.
    EXPECT_FALSE(decode_heif(heic));
}

TEST(Decoders, AnimatedPicturesGiveTheirFirstFrame) {
    // Each frame has its own colour, so returning a later frame instead of the first cannot pass.
    const std::string frames = "-delay 10 -size 8x8 xc:red xc:blue xc:lime";
    for (const char* name : {"anim.gif", "anim.webp"}) {
        auto image = decode_path(convert_fixture(name, frames + (std::string(name).ends_with("webp") ? " -define webp:lossless=true" : "")));
        ASSERT_TRUE(image) << name << ": " << image.error().text();
        EXPECT_TRUE(near(pixel(*image, 4, 4), kRed, 0)) << name << " " << describe(pixel(*image, 4, 4));
    }
}

TEST(ExifOrientation, ReadFromPngAndWebpBlocks) {
    for (const char* name : {"o6.png", "o6.webp", "o6.jpg"}) {
        // The "plain-" prefix keeps the source apart from the tagged file of the same name,
        // because both are read below.
        const std::string src = convert_fixture(std::string("plain-") + name, kQuad);
        EXPECT_EQ(read_exif_orientation(read_bytes(with_orientation(name, src, 6))), 6) << name;
        // A picture without an orientation tag reads as 1, meaning upright.
        EXPECT_EQ(read_exif_orientation(read_bytes(src)), 1) << name;
    }
}

}  // namespace
}  // namespace kestil::imaging
