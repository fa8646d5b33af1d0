// Camera rows: order, units, number forms, trimming, flash labels and the empty cases.
#include <gtest/gtest.h>

#include <fstream>

#include "media/metadata/camera_info.h"
#include "tests/support/tiff_builder.h"
#include "tests/support/temp_dir.h"

namespace kestil::media {
namespace {

using kestil::testing::TempDir;
using kestil::testing::TiffBuilder;

// Turns EXIF tags into display rows and compares them as label and value text. Most tests build a
// TIFF block in memory, parse it and format it through this helper, which gives no rows when
// parsing fails, after recording that failure. The last test goes through real files, where
// anything unreadable or without EXIF must give an empty list.
std::vector<CameraInfoRow> rows_of(const TiffBuilder& b, const char* locale = "en") {
    auto tiff = b.build();
    MemorySource src(tiff);
    auto block = parse_tiff_block(src);
    EXPECT_TRUE(block.ok());
    return block.ok() ? format_camera_rows(*block, locale) : std::vector<CameraInfoRow>{};
}

// Rationals are numerator and denominator pairs, so {28, 10} is 2.8. The tags are added in another
// order than the rows come out, so the expected order is the formatter's own. Flash 16 has bit 0
// clear, which gives "No".
TiffBuilder canon() {
    TiffBuilder b;
    b.ascii(Ifd::primary, 0x010F, "Canon");
    b.rationals(Ifd::exif, 0x829D, {28, 10});
    b.rationals(Ifd::exif, 0x829A, {1, 125});
    b.rationals(Ifd::exif, 0x920A, {50, 1});
    b.short_(Ifd::exif, 0x8827, 100);
    b.srationals(Ifd::exif, 0x9204, {-2, 3});
    b.short_(Ifd::exif, 0x9209, 16);
    return b;
}

TEST(CameraInfo, RowsInOrderWithUnits) {
    std::vector<CameraInfoRow> expected = {
        {"Make", "Canon"},
        {"Focal length", "50 mm"},
        {"Aperture", "f/2.8"},
        {"Shutter speed", "1/125 s"},
        {"ISO", "100"},
        {"Exposure compensation", "-0.6666666666666666 EV"},
        {"Flash", "No"},
    };
    EXPECT_EQ(rows_of(canon()), expected);
}

TEST(CameraInfo, FlashFiredInJapanese) {
    TiffBuilder b;
    // 0x19 has bit 0 set, the bit that says the flash fired.
    b.short_(Ifd::exif, 0x9209, 0x19);
    std::vector<CameraInfoRow> expected = {{"フラッシュ", "あり"}};
    EXPECT_EQ(rows_of(b, "ja"), expected);
}

TEST(CameraInfo, ValueForms) {
    // Type 3 is an unsigned short and type 5 a rational given as two values. Exposures of a second
    // or more print as a decimal, shorter ones as 1 over the inverse: 10/1250 gives 1/125. With a
    // zero on either side there is nothing to invert or divide, so the pair is printed as stored.
    struct Case {
        std::uint16_t tag;
        std::uint16_t type;
        std::vector<std::int64_t> values;
        std::string expected;
    } cases[] = {
        {0x829A, 5, {2, 1}, "2 s"},
        {0x829A, 5, {3, 2}, "1.5 s"},
        {0x829A, 5, {0, 1}, "0/1 s"},
        {0x829A, 5, {10, 1250}, "1/125 s"},
        {0x829A, 5, {3, 1000}, "1/333.3333333333333 s"},
        {0x829A, 5, {5, 0}, "5/0 s"},
        {0x829A, 3, {30}, "30 s"},
        {0xA405, 3, {0}, "unknown mm"},
        {0xA405, 3, {28}, "28 mm"},
        {0x920A, 5, {1, 3}, "0.3333333333333333 mm"},
        {0x920A, 3, {35}, "35 mm"},
        {0x8827, 3, {100, 200}, "100, 200"},
        {0x8827, 5, {1, 2}, "1/2"},
    };
    for (const auto& c : cases) {
        TiffBuilder b;
        b.numbers(Ifd::exif, c.tag, c.type, c.values);
        auto rows = rows_of(b);
        ASSERT_EQ(rows.size(), 1u) << c.expected;
        EXPECT_EQ(rows[0].value, c.expected);
    }
}

TEST(CameraInfo, BlankTextsAndOddFlashAreLeftOut) {
    TiffBuilder b;
    // Only blanks, so trimming leaves nothing and the row is dropped. The flash tag below holds
    // text where a number belongs and gives no row either.
    b.ascii(Ifd::primary, 0x0110, "     ");
    b.ascii(Ifd::exif, 0xA434, "  RF24-105mm F4 L IS USM ");
    b.ascii(Ifd::exif, 0x9209, "x");
    std::vector<CameraInfoRow> expected = {{"Lens", "RF24-105mm F4 L IS USM"}};
    EXPECT_EQ(rows_of(b), expected);
}

TEST(CameraInfo, FilesWithoutExifGiveNoRows) {
    TempDir dir;
    const std::string missing = dir.file("missing.jpg");
    EXPECT_TRUE(read_camera_info(missing, "en").empty());
    const std::string png = dir.file("plain.png");
    // The explicit length of 20 keeps the NUL bytes, since a string built from the literal alone
    // would end at the first one.
    std::ofstream(png, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n\0\0\0\0IEND\xae\x42\x60\x82", 20);
    EXPECT_TRUE(read_camera_info(png, "en").empty());
    EXPECT_TRUE(read_camera_info(dir.path(), "en").empty());  // a directory where a file is expected

    const std::string jpg = dir.file("canon.jpg");
    auto bytes = TiffBuilder::jpeg_with_exif(canon().build(), 8, 8);
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the file is read.
    std::ofstream(jpg, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
    EXPECT_EQ(read_camera_info(jpg, "en").size(), 7u);
}

}  // namespace
}  // namespace kestil::media
