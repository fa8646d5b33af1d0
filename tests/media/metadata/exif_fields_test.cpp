// EXIF field rules over exact tag types and values: dates, GPS, orientation, camera text,
// the embedded thumbnail bounds and the pixel size swap.
#include <gtest/gtest.h>

#include <fstream>

#include "media/metadata/exif_block.h"
#include "media/metadata/exif_fields.h"
#include "media/metadata/media_metadata.h"
#include "tests/support/tiff_builder.h"
#include "tests/support/temp_dir.h"

namespace kestil::media {
namespace {

using kestil::testing::TempDir;
using kestil::testing::TiffBuilder;

// Builds EXIF data tag by tag and checks which values survive the field rules. The first half
// parses a bare TIFF block in memory through this helper. The second half wraps such blocks in
// JPEG or PNG bytes, writes them to a temporary directory and runs the photo reader, which adds
// pixel size, embedded thumbnail and the merging of two readers. A bad value normally costs just
// its own field, while a damaged primary IFD or a missing pixel size fails the whole read.
ExifFields fields_of(const TiffBuilder& b, bool big_endian = true) {
    auto tiff = b.build(big_endian);
    MemorySource src(tiff);
    auto block = parse_tiff_block(src);
    EXPECT_TRUE(block.ok());
    return block.ok() ? read_exif_fields(*block) : ExifFields{};
}

struct DateCase {
    const char* original;  // DateTimeOriginal, or nullptr
    const char* plain;     // DateTime of the primary IFD, or nullptr
    std::optional<std::int64_t> taken_at;
};

TEST(ExifFields, CaptureTimeRules) {
    // DateTimeOriginal wins when both dates are present. The years around 1904 show a lower limit:
    // noon on 2 January 1904 gives no time, midnight on the 3rd gives -2082672000000. Days, hours
    // and seconds are checked against the calendar, so 29 February passes in 2020 while 31
    // February, 24:00:00 and second 60 are refused.
    const DateCase cases[] = {
        {"2021:05:06 07:08:09", nullptr, 1620284889000},
        {nullptr, "2021:05:06 07:08:09", 1620284889000},
        {"2021:05:06 07:08:09", "1999:01:01 00:00:00", 1620284889000},
        {"2021:05:06 07:08:09.123+09:00", nullptr, 1620284889000},  // extra text after 19 characters
        {"    :  :     :  :  ", nullptr, std::nullopt},
        {"1904:01:01 00:00:00", nullptr, std::nullopt},
        {"1904:01:02 12:00:00", nullptr, std::nullopt},
        {"1904:01:03 00:00:00", nullptr, -2082672000000},
        {"2021:13:01 00:00:00", nullptr, std::nullopt},
        {"2021:02:31 00:00:00", nullptr, std::nullopt},
        {"2020:02:29 00:00:00", nullptr, 1582934400000},
        {"2021:05:06 24:00:00", nullptr, std::nullopt},
        {"2021:05:06 23:59:60", nullptr, std::nullopt},
        {"2021-05-06 07:08:09", nullptr, std::nullopt},
        {"2021:05:06", nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        TiffBuilder b;
        // A null pointer leaves the tag out altogether, which is a different case from a tag with
        // blank text.
        if (c.original) b.ascii(Ifd::exif, 0x9003, c.original);
        if (c.plain) b.ascii(Ifd::primary, 0x0132, c.plain);
        ExifFields f = fields_of(b);
        EXPECT_EQ(f.capture.taken_at, c.taken_at) << (c.original ? c.original : c.plain);
        // Holds even for the text ending in +09:00, since the zone lies beyond the characters that
        // are read.
        EXPECT_FALSE(f.capture.tz_offset_min.has_value());
    }
}

TEST(ExifFields, DateOfWrongTypeGivesNoTime) {
    TiffBuilder b;
    // Type 7 is TIFF's undefined type, here with no values, so the tag is present but holds no
    // date text.
    b.numbers(Ifd::exif, 0x9003, 7, {});
    EXPECT_FALSE(fields_of(b).capture.taken_at.has_value());
}

// Each coordinate is a flat list of numerator and denominator pairs for degrees, minutes and
// seconds, so a complete one has six numbers. A null reference leaves that tag out.
struct GpsCase {
    const char* lat_ref;
    std::vector<std::int64_t> lat;
    const char* lon_ref;
    std::vector<std::int64_t> lon;
    std::optional<GpsPosition> expected;
};

TEST(ExifFields, GpsRules) {
    const std::vector<std::int64_t> tokyo_lat = {35, 1, 40, 1, 0, 1}, tokyo_lon = {139, 1, 45, 1, 0, 1};
    // Only capital S and W turn the sign, so lower-case letters give positive values. A position
    // of exactly 0, 0 counts as no position, and a missing reference or an incomplete coordinate
    // drops latitude and longitude together.
    const GpsCase cases[] = {
        {"N", tokyo_lat, "E", tokyo_lon, GpsPosition{35.666666666666664, 139.75}},
        {"S", tokyo_lat, "W", tokyo_lon, GpsPosition{-35.666666666666664, -139.75}},
        {"s", tokyo_lat, "w", tokyo_lon, GpsPosition{35.666666666666664, 139.75}},
        {"N", {0, 1, 0, 1, 0, 1}, "E", {0, 1, 0, 1, 0, 1}, std::nullopt},
        {nullptr, tokyo_lat, "E", tokyo_lon, std::nullopt},
        {"N", {35, 1, 40, 1}, "E", tokyo_lon, std::nullopt},
        {"N", {35, 0, 40, 1, 0, 1}, "E", tokyo_lon, std::nullopt},  // 35/0 is not finite
    };
    for (const auto& c : cases) {
        TiffBuilder b;
        if (c.lat_ref) b.ascii(Ifd::gps, 1, c.lat_ref);
        b.rationals(Ifd::gps, 2, c.lat);
        if (c.lon_ref) b.ascii(Ifd::gps, 3, c.lon_ref);
        b.rationals(Ifd::gps, 4, c.lon);
        EXPECT_EQ(fields_of(b).gps, c.expected) << (c.lat_ref ? c.lat_ref : "-");
    }
}

TEST(ExifFields, OrientationTypes) {
    // Types 1, 3 and 4 are the unsigned byte, short and long, and all three are accepted. A long
    // is cut to 16 bits, so 0x10008 becomes 8. The signed types 8 and 9 are not accepted and give
    // the default 1.
    struct Case {
        std::uint16_t type;
        std::int64_t value;
        std::uint16_t expected;
    } cases[] = {{3, 6, 6}, {4, 0x10008, 8}, {1, 5, 5}, {8, 6, 1}, {9, 3, 1}};
    for (const auto& c : cases) {
        // A value shorter than four bytes sits at the start of its field, so reading it with the
        // wrong width or byte order would show up in one of the two orders.
        for (bool be : {true, false}) {
            TiffBuilder b;
            b.numbers(Ifd::primary, 0x0112, c.type, {c.value});
            EXPECT_EQ(fields_of(b, be).orientation, c.expected) << c.type;
        }
    }
    EXPECT_EQ(fields_of(TiffBuilder{}).orientation, 1);
}

TEST(ExifFields, CameraIsTrimmedModel) {
    // Quotes around the name are trimmed along with the blanks, and a name with nothing left gives
    // no camera. The NUL-padded texts are built with an explicit length, because the literal would
    // otherwise end at its first NUL.
    struct Case {
        std::string model;
        std::optional<std::string> expected;
    } cases[] = {{"Canon EOS R5", "Canon EOS R5"}, {"  \"NIKON Z 6\"  ", "NIKON Z 6"}, {"    ", std::nullopt},
                 {"", std::nullopt},
                 // Cameras pad the field to a fixed length with NULs: padding, not more strings.
                 {std::string("Canon EOS R5\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 31), "Canon EOS R5"},
                 {std::string(31, '\0'), std::nullopt}};
    for (const auto& c : cases) {
        TiffBuilder b;
        b.ascii(Ifd::primary, 0x0110, c.model);
        EXPECT_EQ(fields_of(b).camera, c.expected) << c.model;
    }
}

TEST(ExifFields, DamagedIfdsAreRefusedOrDropped) {
    // An IFD count that no camera writes marks the primary IFD as damaged.
    std::vector<std::uint8_t> tiff = {'M', 'M', 0, 42, 0, 0, 0, 8, 0xFF, 0xFF};
    // A valid big-endian header pointing to an IFD at offset 8, whose entry count reads 0xFFFF
    // with no entries behind it.
    MemorySource src(tiff);
    EXPECT_FALSE(parse_tiff_block(src).ok());
    // A value pointing outside the data is dropped; the rest of the IFD stays.
    TiffBuilder b;
    // 17 characters and a NUL do not fit the four-byte value field, so the entry stores an offset
    // that can be damaged. The orientation below fits inside its own entry and does not depend on
    // one.
    b.ascii(Ifd::primary, 0x0110, "A long model name");
    b.short_(Ifd::primary, 0x0112, 3);
    auto data = b.build();
    // The sum skips the 8-byte header, the 2-byte entry count and the first entry's tag, type and
    // value count, which together take 8 bytes.
    data[8 + 2 + 8] = 0x7F;  // value offset of the first entry, far past the end
    MemorySource damaged(data);
    auto block = parse_tiff_block(damaged);
    ASSERT_TRUE(block.ok());
    EXPECT_EQ(block->find(Ifd::primary, 0x0110), nullptr);
    EXPECT_EQ(read_exif_fields(*block).orientation, 3);
}

// ---- JPEG branch of the photo reader over built files ----

std::string write_file(const TempDir& dir, const std::string& name, const std::vector<std::uint8_t>& bytes) {
    // Returns the full path for the reader. The stream is a temporary that closes within its
    // statement, so the file is complete on return. Writing a name again replaces the earlier
    // file, which the loops below depend on.
    std::string path = dir.file(name);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Just a start and an end marker, yet enough to count as an embedded JPEG. The two start bytes
// alone are not.
const std::vector<std::uint8_t> kTinyJpeg = {0xFF, 0xD8, 0xFF, 0xD9};

TEST(JpegMetadata, SizeSwappedForOrientationsFiveToEight) {
    TempDir dir;
    for (std::uint16_t o = 1; o <= 8; ++o) {
        TiffBuilder b;
        b.short_(Ifd::primary, 0x0112, o);
        auto jpeg = TiffBuilder::jpeg_with_exif(b.build(), 4000, 3000);
        auto path = write_file(dir, "o.jpg", jpeg);
        auto m = read_photo_metadata(path, jpeg);
        ASSERT_TRUE(m.ok());
        EXPECT_EQ(m->orientation, o);
        // Orientations 5 to 8 include a quarter turn, so the stored 4000x3000 is reported as
        // 3000x4000, the size as displayed.
        const bool swapped = o >= 5;
        EXPECT_EQ(m->width, swapped ? 3000u : 4000u) << o;
        EXPECT_EQ(m->height, swapped ? 4000u : 3000u) << o;
    }
}

TEST(JpegMetadata, EmbeddedThumbnailOnlyWhenInsideAndAJpeg) {
    TempDir dir;
    struct Case {
        std::vector<std::uint8_t> thumb;
        int corrupt;  // 0 none, 1 length past the end
        bool present;
    } cases[] = {
        {kTinyJpeg, 0, true},
        {{'P', 'N', 'G', 0}, 0, false},
        {{0xFF, 0xD8}, 0, false},
        {kTinyJpeg, 1, false},
    };
    for (const auto& c : cases) {
        TiffBuilder b;
        b.thumbnail(c.thumb);
        auto tiff = b.build();
        if (c.corrupt == 1) {
            // IFD1's length entry (second entry of the IFD after the primary one).
            const std::size_t ifd1 = 8 + 2 + 0 * 12 + 4;
            // Skips IFD1's count, its first entry and the first 8 bytes of the second, reaching
            // byte 36, where the length value starts. The changed length runs past the end of the
            // block.
            tiff[ifd1 + 2 + 12 + 8] = 0x10;
        }
        auto jpeg = TiffBuilder::jpeg_with_exif(tiff, 64, 48);
        auto path = write_file(dir, "t.jpg", jpeg);
        auto m = read_photo_metadata(path, jpeg);
        ASSERT_TRUE(m.ok());
        // A thumbnail that is refused goes missing from the result but does not fail the read, as
        // the check before this one shows.
        EXPECT_EQ(m->embedded_jpeg.has_value(), c.present);
        if (c.present) {
            EXPECT_EQ(*m->embedded_jpeg, c.thumb);
        }
    }
}

TEST(JpegMetadata, NoPixelSizeDropsEverything) {
    TempDir dir;
    TiffBuilder b;
    b.ascii(Ifd::exif, 0x9003, "2021:05:06 07:08:09");
    auto jpeg = TiffBuilder::jpeg_with_exif(b.build(), 64, 48);
    // Cut the SOF segment out: the date is readable, the size is not.
    std::vector<std::uint8_t> no_size(jpeg.begin(), jpeg.end() - 26);
    // Ends the shortened stream with an end marker, so that it still closes like a JPEG.
    no_size.insert(no_size.end(), {0xFF, 0xD9});
    auto path = write_file(dir, "nosize.jpg", no_size);
    auto m = read_photo_metadata(path, no_size);
    ASSERT_FALSE(m.ok());
    // The reader reports the missing size by this exact text, so changing the message breaks the
    // test.
    EXPECT_EQ(m.error(), "image size");
    auto whole = read_media_metadata(path, false);
    EXPECT_FALSE(whole.ok());
}

TEST(JpegMetadata, JpegBranchReadsNoZoneOffset) {
    TempDir dir;
    TiffBuilder b;
    b.ascii(Ifd::exif, 0x9003, "2021:05:06 07:08:09");
    // A well-formed offset is stored next to the date, and the result must still be the plain wall
    // clock with no zone.
    b.ascii(Ifd::exif, 0x9011, "+09:00");
    auto jpeg = TiffBuilder::jpeg_with_exif(b.build(false), 10, 10);
    auto path = write_file(dir, "z.jpg", jpeg);
    auto m = read_photo_metadata(path, jpeg);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->taken_at, 1620284889000);
    EXPECT_FALSE(m->tz_offset_min.has_value());
}

// ---- other photo containers: the library reader first, our block reader fills the gaps ----

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    // The highest byte goes first, so 20 is written as 00 00 00 14.
    for (int k = 3; k >= 0; --k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

// Appends one complete chunk: data length, four-letter type, data and checksum. The type must have
// at least four characters, as exactly four are copied.
void png_chunk(std::vector<std::uint8_t>& png, const char* type, const std::vector<std::uint8_t>& data) {
    put_be32(png, static_cast<std::uint32_t>(data.size()));
    // Remembers where the type begins, because the checksum covers type and data but not the
    // length before them.
    const std::size_t typed_from = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = typed_from; i < png.size(); ++i) {
        crc ^= png[i];
        // 0u - (crc & 1u) is all ones when the lowest bit is set and zero otherwise, so the
        // polynomial is mixed in only when a one is shifted out. This is the bitwise CRC-32 that
        // PNG uses, with the start value and the final inversion around it.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    put_be32(png, crc ^ 0xFFFFFFFFu);
}

// A PNG whose eXIf chunk holds an empty EXIF block (all our block reader finds) and whose
// "Raw profile type exif" text chunk holds `tiff`, which only the container library reads.
std::vector<std::uint8_t> png_with_profile_exif(const std::vector<std::uint8_t>& tiff) {
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> ihdr;
    put_be32(ihdr, 20);
    put_be32(ihdr, 10);
    // Eight bits per sample, colour type 2 (RGB), and zeros for compression, filter and
    // interlacing. The size written before it is 20 wide and 10 high.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    png_chunk(png, "IHDR", ihdr);
    png_chunk(png, "eXIf", TiffBuilder{}.build());
    std::vector<std::uint8_t> exif = {'E', 'x', 'i', 'f', 0, 0};
    exif.insert(exif.end(), tiff.begin(), tiff.end());
    std::string text = "Raw profile type exif";
    // The NUL ends the keyword and separates it from the text. It is added by itself because
    // appending a literal would stop at it.
    text.push_back('\0');
    // The size counts the raw bytes including the six-byte Exif prefix, not the hex digits, which
    // are twice as many.
    text += "\nexif\n" + std::to_string(exif.size()) + "\n";
    const char* hex = "0123456789abcdef";
    for (auto b : exif) {
        // High half first, so 0x4D becomes "4d".
        text.push_back(hex[b >> 4]);
        text.push_back(hex[b & 15]);
    }
    text.push_back('\n');
    png_chunk(png, "tEXt", std::vector<std::uint8_t>(text.begin(), text.end()));
    png_chunk(png, "IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    png_chunk(png, "IEND", {});
    return png;
}

TEST(OtherPhotoMetadata, BlockReaderKeepsWhatTheContainerReaderFound) {
    TempDir dir;
    TiffBuilder b;
    b.short_(Ifd::primary, 0x0112, 6);
    b.ascii(Ifd::primary, 0x0110, "Profile Cam");
    b.ascii(Ifd::gps, 1, "S");
    b.rationals(Ifd::gps, 2, {10, 1, 30, 1, 0, 1});
    b.ascii(Ifd::gps, 3, "E");
    b.rationals(Ifd::gps, 4, {20, 1, 15, 1, 0, 1});
    auto png = png_with_profile_exif(b.build());
    auto path = write_file(dir, "profile.png", png);
    // Both readers give no capture time, so the block reader runs after the container reader.
    auto m = read_photo_metadata(path, png);
    ASSERT_TRUE(m.ok()) << m.error();
    // The EXIF block read second is empty, and an empty block on its own gives orientation 1. The
    // 6 found earlier must therefore not be overwritten by that default.
    EXPECT_EQ(m->orientation, 6);
    EXPECT_EQ(m->camera, std::optional<std::string>("Profile Cam"));
    // 10 + 30/60 south is -10.5 and 20 + 15/60 east is 20.25. Both are exact in binary, so plain
    // equality works.
    EXPECT_EQ(m->gps, (std::optional<GpsPosition>(GpsPosition{-10.5, 20.25})));
    EXPECT_FALSE(m->taken_at.has_value());
    // The header says 20x10. Orientation 6 swaps the two, which shows that the size follows the
    // orientation kept from the first reader.
    EXPECT_EQ(m->width, 10u);
    EXPECT_EQ(m->height, 20u);
}

}  // namespace
}  // namespace kestil::media
