// The row roads give the bytes of the whole-picture roads they stand in for: the JPEG row
// decoder those of decode_jpeg_turbo (and its errors), the row encoder those of encode_jpeg,
// the row resampler those of resize_rgb_exact, the banded turns those of apply_exif_orientation,
// and a PNG shrunk as its rows come those of resize_rgb(decode_png(...)) (and its errors).
#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "media/exif_write/jpeg_exif_segment.h"
#include "media/imaging/decode_image.h"
#include "media/imaging/decoders.h"
#include "media/imaging/exif_orientation.h"
#include "media/imaging/jpeg_row_decoder.h"
#include "media/imaging/jpeg_row_encoder.h"
#include "media/imaging/jpeg_turbo.h"
#include "media/imaging/orientation.h"
#include "media/imaging/png_row_decoder.h"
#include "media/imaging/resize.h"
#include "media/imaging/row_resampler.h"
#include "media/imaging/thumbnail_build.h"
#include "media/imaging/thumbnail_jpeg.h"
#include "tests/media/test_pictures.h"
#include "tests/support/image_fixtures.h"

namespace kestil::imaging {
namespace {

using Bytes = std::vector<std::uint8_t>;
// Used as a decode target, it is larger than the sides of all pictures decoded here.
constexpr std::uint32_t kWhole = std::numeric_limits<std::uint32_t>::max();

RgbImage noise(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    auto p = media::testing::noise_picture(w, h, seed);
    return RgbImage{w, h, std::move(p.rgb)};
}

RgbImage scene(std::uint32_t w, std::uint32_t h) {
    auto p = media::testing::scene_picture(w, h);
    return RgbImage{w, h, std::move(p.rgb)};
}

// Holds copies of an error's kind and text, so that failures from the two decode roads can be
// compared with == and printed after the decoder is gone.
struct Failure {
    ImageErrorKind kind;
    std::string text;
    bool operator==(const Failure&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Failure& f) { return os << int(f.kind) << " " << f.text; }

// The whole picture through the row decoder, `band` rows a call.
Result<RgbImage, Failure> decode_by_rows(const Bytes& jpeg, std::uint32_t target, std::uint32_t band) {
    auto decoder = JpegRowDecoder::open(jpeg, target);
    // A refusal to open counts as the road's result, because the whole decode reports a bad header
    // in its single call and the two must agree.
    if (!decoder) return Err<Failure>{{decoder.error().kind(), decoder.error().text()}};
    // The size is asked from the decoder and not from the JPEG, since scaling to the target
    // changes it.
    RgbImage image{decoder->width(), decoder->height(), Bytes(std::uint64_t{decoder->width()} * decoder->height() * 3)};
    while (decoder->rows_read() < decoder->height()) {
        const std::uint64_t at = std::uint64_t{decoder->rows_read()} * image.width * 3;
        // The last call is cut to the rows that remain; a full band there would be asked to write
        // past the end of the buffer.
        auto got = decoder->read(image.pixels.data() + at, std::min(band, decoder->height() - decoder->rows_read()));
        if (!got) return Err<Failure>{{got.error().kind(), got.error().text()}};
        // A successful read of no rows would keep this loop going for ever, so it is turned into a
        // failure that the whole decode does not produce.
        if (*got == 0) return Err<Failure>{{ImageErrorKind::Message, "no progress"}};
    }
    // Errors can still come to light after the last row has been delivered. Without this check a
    // file that the whole decode refuses could pass here.
    if (auto done = decoder->finish(); !done) return Err<Failure>{{done.error().kind(), done.error().text()}};
    return image;
}

Result<RgbImage, Failure> decode_whole(const Bytes& jpeg, std::uint32_t target) {
    auto image = decode_jpeg_turbo(jpeg, target);
    if (!image) return Err<Failure>{{image.error().kind(), image.error().text()}};
    return std::move(image).value();
}

// Either both roads succeed with the same size and pixels, or both fail with the same kind and
// text. When just one fails, the message shows the error of that one. Pixels are compared inside
// EXPECT_TRUE so that a mismatch does not print both buffers.
void expect_same(const Result<RgbImage, Failure>& rows, const Result<RgbImage, Failure>& whole) {
    ASSERT_EQ(rows.ok(), whole.ok()) << (rows ? whole.error().text : rows.error().text);
    if (!whole) {
        EXPECT_EQ(rows.error(), whole.error());
        return;
    }
    EXPECT_EQ(rows->width, whole->width);
    EXPECT_EQ(rows->height, whole->height);
    EXPECT_TRUE(rows->pixels == whole->pixels);
}

// The fixed seed keeps the picture the same on each run. Neither 301 nor 203 is a multiple of 8,
// so the right and bottom edges end in partly filled blocks.
const std::string kPlasma = "-seed 7 -size 301x203 plasma:fractal -quality 90";

TEST(JpegRowDecoder, GivesTheRowsOfTheWholeDecodeAtEveryScale) {
    struct Source {
        const char* name;
        std::string args;
    } sources[] = {
        {"rows-420.jpg", kPlasma},
        {"rows-444.jpg", kPlasma + " -sampling-factor 1x1"},
        {"rows-422.jpg", kPlasma + " -sampling-factor 2x1"},
        {"rows-gray.jpg", kPlasma + " -colorspace Gray"},
        {"rows-progressive.jpg", kPlasma + " -interlace Plane"},
        {"rows-cmyk.jpg", kPlasma + " -colorspace CMYK"},
        {"rows-restarts.jpg", kPlasma + " -define jpeg:restart-interval=2"},
        {"rows-tiny.jpg", "-seed 3 -size 7x5 plasma:fractal -quality 80"},
        {"rows-tall.jpg", "-seed 4 -size 3x170 plasma:fractal -quality 75"},
    };
    // The targets run from far below the smallest scale up to no reduction at all. Half of 301
    // rounded up is 151, and 301 is the full width, so both sit right at a change of scale.
    const std::uint32_t targets[] = {1, 40, 100, 151, 256, 301, kWhole};
    for (const auto& s : sources) {
        const Bytes jpeg = testing::read_bytes(testing::convert_fixture(s.name, s.args));
        // The band heights differ in how they meet the JPEG's block rows: single rows, 7 which
        // straddles blocks of 8 and 16, 16 which matches a 4:2:0 block row, and 1000 which asks
        // for everything left at once.
        for (std::uint32_t target : targets)
            for (std::uint32_t band : {1u, 7u, 16u, 1000u}) {
                SCOPED_TRACE(std::string(s.name) + " target " + std::to_string(target) + " band " + std::to_string(band));
                expect_same(decode_by_rows(jpeg, target, band), decode_whole(jpeg, target));
            }
    }
}

// A progressive JPEG of 3 x 63 x 3 + 2 scans: every AC coefficient of every component sent in
// three steps of precision, more scans than a decode accepts.
Bytes jpeg_of_many_scans() {
    std::vector<jpeg_scan_info> scans;
    // The fields are the component count, their indexes, the first and last coefficient, and the
    // previous and current precision shift. DC is sent for all three components together, first
    // without its lowest bit and then with it.
    scans.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 1});
    scans.push_back({3, {0, 1, 2, 0}, 0, 0, 1, 0});
    for (int c = 0; c < 3; ++c)
        for (int k = 1; k < 64; ++k) {
            // A progressive AC scan may carry one component only, hence the loop over c. The shift
            // goes from 2 to 1 to 0, and with the two DC scans this makes 569 scans.
            scans.push_back({1, {c, 0, 0, 0}, k, k, 0, 2});
            scans.push_back({1, {c, 0, 0, 0}, k, k, 2, 1});
            scans.push_back({1, {c, 0, 0, 0}, k, k, 1, 0});
        }
    const RgbImage picture = noise(16, 16, 5);
    jpeg_compress_struct c{};
    jpeg_error_mgr e{};
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    // A null pointer with size 0 makes jpeg_mem_dest allocate the buffer itself. It then belongs
    // to the caller, and destroying the compressor does not release it, which is why it is freed
    // by hand after the copy.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = picture.width;
    c.image_height = picture.height;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // Needs the input colour space already set, and must run before the scan script is assigned
    // because it resets that script.
    jpeg_set_defaults(&c);
    // The library keeps this pointer instead of copying the script, so the vector has to live
    // until compression is finished.
    c.scan_info = scans.data();
    c.num_scans = static_cast<int>(scans.size());
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // The library's row type is not const, though compression only reads the rows.
        JSAMPROW row = const_cast<JSAMPROW>(picture.pixels.data() + std::size_t{c.next_scanline} * picture.width * 3);
        jpeg_write_scanlines(&c, &row, 1);
    }
    // Flushes the last bytes and sets the final pointer and size, so neither may be used before
    // this call.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes bytes(out, out + size);
    std::free(out);
    return bytes;
}

TEST(JpegRowDecoder, FailsWhereTheWholeDecodeFailsWithItsText) {
    const Bytes plain = testing::read_bytes(testing::convert_fixture("rows-420.jpg", kPlasma));
    const Bytes progressive =
        testing::read_bytes(testing::convert_fixture("rows-progressive.jpg", kPlasma + " -interlace Plane"));
    auto cut = [](Bytes b, double keep) {
        b.resize(static_cast<std::size_t>(b.size() * keep));
        return b;
    };
    // Overwrites 64 bytes in the middle, which leaves the headers readable and damages the coded
    // data.
    auto scribbled = [](Bytes b) {
        for (std::size_t i = b.size() / 2; i < b.size() / 2 + 64; ++i) b[i] = static_cast<std::uint8_t>(i * 37);
        return b;
    };
    Bytes no_end = plain;
    no_end.resize(no_end.size() - 2);  // every scan whole, the end marker gone
    const Bytes many_scans = jpeg_of_many_scans();
    // Makes sure that this case fails for its number of scans and not for some slip in the way it
    // was built.
    ASSERT_EQ(decode_whole(many_scans, kWhole).error().text, "Progressive JPEG image has more than 500 scans");
    const Bytes cases[] = {cut(plain, 0.6), cut(progressive, 0.6), scribbled(plain), scribbled(progressive), no_end,
                           cut(plain, 0.01), Bytes{0xFF, 0xD8, 0xFF}, Bytes{'n', 'o', 't'}, many_scans};
    int i = 0;
    for (const Bytes& jpeg : cases) {
        SCOPED_TRACE(i++);
        // The comparison asks for agreement, not for failure: damage that the whole decode
        // tolerates must be tolerated by the row decoder too, with the same pixels.
        for (std::uint32_t target : {100u, kWhole}) expect_same(decode_by_rows(jpeg, target, 16), decode_whole(jpeg, target));
    }
}

TEST(JpegRowEncoder, MakesTheBytesOfTheWholeEncode) {
    const RgbImage pictures[] = {noise(1, 1, 1), noise(17, 9, 2), noise(333, 2, 3), scene(640, 481), noise(2, 300, 4)};
    // The length field is 8: its own two bytes and the six of the Exif signature, with no TIFF
    // data behind them.
    const Bytes segment = {0xFF, 0xE1, 0x00, 0x08, 'E', 'x', 'i', 'f', 0, 0};
    for (const RgbImage& picture : pictures)
        for (int quality : {-5, 1, 50, 85, 95, 96, 100, 120})
            for (const Bytes& after_start : {Bytes{}, segment})
                for (std::uint32_t band : {1u, 16u, 1000u}) {
                    SCOPED_TRACE(std::to_string(picture.width) + "x" + std::to_string(picture.height) + " q" +
                                 std::to_string(quality) + " band " + std::to_string(band));
                    auto whole = encode_jpeg(picture, quality);
                    ASSERT_TRUE(whole.ok());
                    // The row encoder is given the segment at the start, whereas here it is
                    // inserted into a finished JPEG. Both ways must lead to the same bytes.
                    const Bytes want = after_start.empty() ? *whole : *media::insert_jpeg_segment(*whole, after_start);
                    auto encoder = JpegRowEncoder::start(picture.width, picture.height, quality, after_start, 16);
                    ASSERT_TRUE(encoder.ok()) << encoder.error().text();
                    const std::uint64_t stride = std::uint64_t{picture.width} * 3;
                    for (std::uint32_t y = 0; y < picture.height; y += band) {
                        // Shortens the last band to what is left, since the encoder refuses more
                        // rows than the picture has.
                        const std::uint32_t n = std::min(band, picture.height - y);
                        ASSERT_TRUE(encoder->write(picture.pixels.data() + y * stride, n).ok());
                    }
                    auto made = encoder->finish();
                    ASSERT_TRUE(made.ok()) << made.error().text();
                    EXPECT_TRUE(*made == want);
                }
}

TEST(JpegRowEncoder, RefusesWhatTheWholeEncodeRefuses) {
    // A JPEG stores each side in 16 bits, so 65536 cannot be expressed; a side of 0 is refused
    // with the same text.
    for (auto [w, h] : {std::pair{0u, 5u}, {5u, 0u}, {65536u, 1u}}) {
        auto encoder = JpegRowEncoder::start(w, h, 85, {}, 0);
        ASSERT_FALSE(encoder.ok());
        EXPECT_EQ(encoder.error().text(), "cannot encode a JPEG of " + std::to_string(w) + " x " + std::to_string(h) + " pixels");
    }
    auto encoder = JpegRowEncoder::start(4, 2, 85, {}, 0);
    ASSERT_TRUE(encoder.ok());
    // Memory for three full rows of 4 x 3 bytes, 36 in all, so the refusal below concerns the row
    // count and no read goes outside the buffer.
    const Bytes rows(4 * 3 * 3);
    EXPECT_FALSE(encoder->write(rows.data(), 3).ok());  // one row more than the picture has
}

// The cases mix directions: both axes shrinking, both growing, one side of a single pixel, a
// height cut from 700 to 3 while the width loses one column, and 9 x 9 made narrower and much
// taller at once. In the last, one input row has to yield many output rows.
TEST(RowResampler, GivesTheBytesOfTheWholeResize) {
    struct Case {
        Size in, out;
        const ResampleFilter* filter;
    } cases[] = {
        {{600, 400}, {256, 171}, &kTriangleFilter}, {{37, 5}, {300, 41}, &kTriangleFilter},
        {{4000, 1}, {256, 1}, &kTriangleFilter},    {{1, 3000}, {1, 192}, &kTriangleFilter},
        {{1000, 700}, {999, 3}, &kTriangleFilter},  {{300, 200}, {97, 61}, &kLanczos3Filter},
        {{3000, 2000}, {2560, 1707}, &kTriangleFilter}, {{9, 9}, {4, 200}, &kLanczos8Filter},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.in.width) + "x" + std::to_string(c.in.height) + " to " + std::to_string(c.out.width) +
                     "x" + std::to_string(c.out.height));
        const RgbImage source = noise(c.in.width, c.in.height, c.in.width);
        auto whole = resize_rgb_exact(source, c.out.width, c.out.height, *c.filter);
        ASSERT_TRUE(whole.ok());
        for (std::uint32_t chunk : {1u, 5u, 16u, 40u}) {
            SCOPED_TRACE("rows at a time: " + std::to_string(chunk));
            // Built anew for each chunk size, because a resampler carries its position and held
            // rows from one push to the next.
            RowResampler resampler(c.in, c.out, *c.filter);
            Bytes rows;
            const std::uint64_t stride = std::uint64_t{c.in.width} * 3;
            for (std::uint32_t y = 0; y < c.in.height; y += chunk)
                resampler.push(source.pixels.data() + y * stride, std::min(chunk, c.in.height - y), [&](const std::uint8_t* row) {
                    // The row is copied during the callback, so nothing here relies on the pointer
                    // staying valid afterwards. Appending in order also checks that rows come from
                    // top to bottom.
                    rows.insert(rows.end(), row, row + std::uint64_t{c.out.width} * 3);
                });
            // Holds once the last input row has been pushed; there is no separate call to flush
            // remaining rows.
            EXPECT_TRUE(resampler.done());
            EXPECT_TRUE(rows == whole->pixels);
        }
    }
    // What it holds is a few rows, not the picture and its intermediate.
    EXPECT_LT(RowResampler::held_bytes({3000, 2000}, {2560, 1707}), 2560u * 1707u * 3u / 20u);
    // The limit is 36,000,000 / 100 = 360,000 bytes, the size of 30 input rows of 12,000 bytes
    // each.
    EXPECT_LT(RowResampler::held_bytes({4000, 3000}, {256, 192}), 4000u * 3000u * 3u / 100u);
}

TEST(OrientedRows, BandsOnEitherSideOfTheTurnGiveTheWholeTurn) {
    const RgbImage picture = noise(7, 5, 9);
    // Includes 0 and 9, which lie outside the defined values and must behave like no turn in the
    // banded functions as well.
    for (std::uint16_t o = 0; o <= 9; ++o) {
        const RgbImage whole = apply_exif_orientation(picture, o);
        for (std::uint32_t band : {1u, 3u, 16u}) {
            SCOPED_TRACE("orientation " + std::to_string(o) + " band " + std::to_string(band));
            Bytes rows(whole.pixels.size());
            // This direction pulls: y counts rows of the turned picture, and each call gathers its
            // band from the complete source. The loop therefore ends at the turned height.
            for (std::uint32_t y = 0; y < whole.height; y += band) {
                const std::uint32_t n = std::min(band, whole.height - y);
                oriented_rows(picture, o, y, n, rows.data() + std::uint64_t{y} * whole.width * 3);
            }
            EXPECT_TRUE(rows == whole.pixels);
            RgbImage placed{whole.width, whole.height, Bytes(whole.pixels.size())};
            // This direction pushes: y counts source rows, and each call scatters its band into
            // the complete turned picture. The loop ends at the source height, which differs from
            // the turned one for orientations that swap the sides.
            for (std::uint32_t y = 0; y < picture.height; y += band) {
                const std::uint32_t n = std::min(band, picture.height - y);
                place_oriented_rows(picture.pixels.data() + std::uint64_t{y} * picture.width * 3, picture.width,
                                    picture.height, y, n, o, placed);
            }
            EXPECT_TRUE(placed.pixels == whole.pixels);
            // Works as a test because the picture is 7 x 5; with a square one a swap would not
            // show in the width.
            EXPECT_EQ(orientation_swaps(o), whole.width != picture.width);
        }
    }
}

TEST(PngFitted, ShrinksAsTheRowsComeToTheBytesOfTheWholePicture) {
    const std::string plasma = "-seed 5 -size 500x300 plasma:fractal";
    struct Source {
        const char* name;
        std::string args, prefix;
    } sources[] = {
        {"fit-rgb.png", plasma, "PNG24:"},
        {"fit-rgba.png", plasma + " -alpha set -channel A -evaluate set 50% +channel", "PNG32:"},
        {"fit-gray.png", plasma + " -colorspace Gray", "PNG:"},
        {"fit-gray-alpha.png", plasma + " -colorspace Gray -alpha set -define png:color-type=4", "PNG:"},
        {"fit-palette.png", plasma + " -colors 60", "PNG8:"},
        {"fit-16.png", plasma + " -depth 16", "PNG48:"},
        {"fit-bits.png", plasma + " -monochrome", "PNG:"},
        {"fit-interlaced.png", plasma + " -interlace PNG", "PNG24:"},
        {"fit-small.png", "-seed 6 -size 120x80 plasma:fractal", "PNG24:"},
        {"fit-tall.png", "-seed 8 -size 2x900 plasma:fractal", "PNG24:"},
    };
    for (const auto& s : sources) {
        const Bytes png = testing::read_bytes(testing::convert_fixture(s.name, s.args, s.prefix));
        ASSERT_TRUE(read_png_header(png).has_value()) << s.name;
        // Side 1 reduces to a single pixel, 500 equals the width of most sources and 1000 exceeds
        // every side, so the last two also cover pictures that pass through without shrinking.
        for (std::uint32_t side : {1u, 100u, 256u, 500u, 1000u}) {
            SCOPED_TRACE(std::string(s.name) + " side " + std::to_string(side));
            // Decoded again for each side because the picture is moved into resize_rgb below and
            // cannot be used twice.
            auto whole = decode_png(png);
            ASSERT_TRUE(whole.ok()) << whole.error().text();
            auto want = resize_rgb(std::move(whole).value(), side);
            auto got = decode_png_fitted(png, side);
            ASSERT_TRUE(want.ok() && got.ok());
            EXPECT_EQ(got->width, want->width);
            EXPECT_EQ(got->height, want->height);
            EXPECT_TRUE(got->pixels == want->pixels);
        }
    }
    const Bytes interlaced = testing::read_bytes(testing::convert_fixture("fit-interlaced.png", plasma + " -interlace PNG", "PNG24:"));
    // Confirms that the fixture really is interlaced; otherwise the case above would silently test
    // an ordinary PNG.
    EXPECT_TRUE(read_png_header(interlaced)->interlaced);
}

TEST(PngFitted, FailsWhereTheWholeDecodeFailsWithItsError) {
    const Bytes png = testing::read_bytes(testing::convert_fixture("fit-rgb.png", "-seed 5 -size 500x300 plasma:fractal", "PNG24:"));
    Bytes cut = png;
    cut.resize(png.size() / 2);
    Bytes scribbled = png;
    // XOR with a non-zero value changes each of the 64 bytes for certain, which writing fixed
    // values would not guarantee.
    for (std::size_t i = png.size() / 2; i < png.size() / 2 + 64; ++i) scribbled[i] ^= 0x5A;
    // Forty bytes hold the 8-byte signature, the 25-byte header chunk and 7 bytes of the next
    // chunk, so the size is known but no pixel data follows. The two-byte case fails before that,
    // at the signature.
    for (const Bytes& bad : {cut, scribbled, Bytes(png.begin(), png.begin() + 40), Bytes{'n', 'o'}}) {
        auto whole = decode_png(bad);
        auto fitted = decode_png_fitted(bad, 100);
        // Unlike the JPEG test, this one demands that both roads fail, so an input that either
        // accepted would stop it here.
        ASSERT_FALSE(whole.ok());
        ASSERT_FALSE(fitted.ok());
        EXPECT_EQ(fitted.error().text(), whole.error().text());
        EXPECT_EQ(fitted.error().kind(), whole.error().kind());
    }
}

// The thumbnail of a PNG, shrunk as its rows come, is the one the whole picture gives.
TEST(PngFitted, AThumbnailIsTheOneOfTheWholePicture) {
    const std::string plasma = "-seed 5 -size 500x300 plasma:fractal";
    const std::string paths[] = {
        testing::convert_fixture("fit-rgb.png", plasma, "PNG24:"),
        testing::convert_fixture("fit-interlaced.png", plasma + " -interlace PNG", "PNG24:"),
        testing::convert_fixture("fit-16.png", plasma + " -depth 16", "PNG48:"),
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        const Bytes bytes = testing::read_bytes(path);
        auto picture = decode_image_file(bytes, path);
        ASSERT_TRUE(picture.ok());
        // The expected thumbnail is put together step by step from the full decode and the
        // orientation read from the same bytes, while build_thumbnail is handed just the path.
        auto want = make_thumbnail_jpeg(std::move(picture).value(), read_exif_orientation(bytes));
        ASSERT_TRUE(want.ok());
        const ThumbnailOutcome got = build_thumbnail(path, media::ReadClass::background, nullptr);
        // Checked first and fatally, since the image is of use for the comparison only when a
        // thumbnail was built.
        ASSERT_EQ(got.kind, ThumbnailOutcome::Kind::Built);
        // Equal JPEG bytes are a stricter demand than similar pictures: a difference in the shrunk
        // pixels, the quality or the added segments would be likely to show.
        EXPECT_TRUE(got.image.jpeg == want->jpeg);
        EXPECT_EQ(got.image.color, want->color);
    }
}

}  // namespace
}  // namespace kestil::imaging
