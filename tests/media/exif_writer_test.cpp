// The EXIF writer: the TIFF structure it lays out (checked byte by byte, read back by our
// reader and by exiftool), the fields it refuses instead of dropping, and the APP1
// segment that carries the block into a JPEG.
#include "media/exif_write/exif_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "media/imaging/jpeg_turbo.h"
#include "media/metadata/byte_source.h"
#include "media/metadata/exif_block.h"
#include "media/exif_write/jpeg_exif_segment.h"
#include "media/metadata/tiff_type_size.h"
#include "tests/support/exiftool.h"
#include "tests/support/temp_dir.h"

namespace kestil::media {
namespace {

using media::Ifd;
using media::MemorySource;
using media::parse_tiff_block;

// The terminating NUL is part of an ASCII value and of its count. "Cam" therefore becomes 4 bytes
// and still fits an entry's value slot, while "Model X" becomes 8 and has to be stored elsewhere.
std::vector<std::uint8_t> text_value(const std::string& s) {
    std::vector<std::uint8_t> v(s.begin(), s.end());
    v.push_back(0);
    return v;
}

// Type 2 is ASCII, with one byte per element, so the byte length of the value doubles as the
// count.
ExifField ascii(ExifDirectory d, std::uint16_t tag, const std::string& s) {
    auto v = text_value(s);
    return ExifField{d, tag, 2, static_cast<std::uint32_t>(v.size()), v};
}

// ExifField carries raw value bytes, so they must already be in the order later passed to
// write_exif_tiff. The number 200 becomes 00 C8 in big-endian and C8 00 in little-endian.
std::vector<std::uint8_t> u16s(std::initializer_list<std::uint16_t> values, ByteOrder order) {
    std::vector<std::uint8_t> out;
    for (auto v : values) {
        if (order == ByteOrder::big) out.insert(out.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
        else out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
    }
    return out;
}

// Borrows exif_long_field for the byte order alone; the directory and the tag 0 given to it are
// discarded. Rationals are passed flattened as numerator and denominator, so {300, 1} gives the 8
// bytes of one element and the caller's count is half the number of integers.
std::vector<std::uint8_t> u32s(std::initializer_list<std::uint32_t> values, ByteOrder order) {
    std::vector<std::uint8_t> out;
    for (auto v : values) {
        auto f = exif_long_field(ExifDirectory::primary, 0, v, order);
        out.insert(out.end(), f.value.begin(), f.value.end());
    }
    return out;
}

// A field in every directory, inline and out-of-line values, an odd-length value, given in
// no particular order.
std::vector<ExifField> sample_fields(ByteOrder order) {
    // Tag 272 is given before 271 and GPS tag 0 comes last, so correct output needs sorting. Tag
    // 37510 is 13 bytes long, an 8-byte character code followed by "hello", and so exercises the
    // padding after an odd length. No pointer tag is listed: the writer has to add 34665, 34853
    // and 40965 by itself.
    return {
        ascii(ExifDirectory::primary, 272, "Model X"),  // 8 bytes: outside the entry
        ascii(ExifDirectory::primary, 271, "Cam"),      // 4 bytes: inside the entry
        ExifField{ExifDirectory::primary, 282, 5, 1, u32s({300, 1}, order)},
        ascii(ExifDirectory::exif, 36867, "2020:01:02 03:04:05"),  // 20 bytes
        ExifField{ExifDirectory::exif, 37510, 7, 13, {'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'h', 'e', 'l', 'l', 'o'}},
        ExifField{ExifDirectory::exif, 34855, 3, 1, u16s({200}, order)},
        ascii(ExifDirectory::gps, 1, "N"),
        ExifField{ExifDirectory::gps, 2, 5, 3, u32s({35, 1, 30, 1, 0, 1}, order)},
        ExifField{ExifDirectory::gps, 0, 1, 4, {2, 3, 0, 0}},
        ascii(ExifDirectory::interop, 1, "R98"),
        ExifField{ExifDirectory::interop, 2, 7, 4, {'0', '1', '0', '0'}},
    };
}

// Reads the raw bytes without the EXIF reader, so the layout checks don't depend on it. For k = 0
// the shift is 24 in big-endian and 0 in little-endian. The caller must make sure that four bytes
// exist at the offset.
std::uint32_t read32(const std::vector<std::uint8_t>& b, std::size_t at, ByteOrder order) {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
        const std::uint32_t byte = b[at + static_cast<std::size_t>(k)];
        v |= order == ByteOrder::big ? byte << (24 - 8 * k) : byte << (8 * k);
    }
    return v;
}

// The bytes are promoted to int before the shift, so the high byte isn't lost; the cast then
// narrows the result back to 16 bits.
std::uint16_t read16(const std::vector<std::uint8_t>& b, std::size_t at, ByteOrder order) {
    return order == ByteOrder::big ? static_cast<std::uint16_t>((b[at] << 8) | b[at + 1])
                                   : static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Keeps the order in which the block lists its entries, so comparing with an expected vector
// checks order and repeats as well as presence.
std::vector<std::uint16_t> tags_of(const media::ExifBlock& block, Ifd ifd) {
    std::vector<std::uint16_t> tags;
    for (const auto& e : block.entries(ifd)) tags.push_back(e.tag);
    return tags;
}

// Checks the result at two levels: through parse_tiff_block for the meaning of the fields, then on
// the raw bytes for rules that a tolerant reader could let pass.
TEST(ExifWriter, LaysOutTheDirectoriesInOrderWithSortedEntriesAndNoThumbnail) {
    for (ByteOrder order : {ByteOrder::little, ByteOrder::big}) {
        SCOPED_TRACE(order == ByteOrder::big ? "MM" : "II");
        auto tiff = write_exif_tiff(order, sample_fields(order));
        ASSERT_TRUE(tiff.ok()) << tiff.error();
        const auto& b = *tiff;
        const std::vector<std::uint8_t> header =
            order == ByteOrder::big ? std::vector<std::uint8_t>{'M', 'M', 0, 42, 0, 0, 0, 8}
                                    : std::vector<std::uint8_t>{'I', 'I', 42, 0, 8, 0, 0, 0};
        // The last four header bytes are the offset of the first directory, 8, which is where the
        // raw checks below start reading.
        EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.begin() + 8), header);

        MemorySource src(b);
        auto block = parse_tiff_block(src);
        ASSERT_TRUE(block.ok()) << block.error();
        EXPECT_EQ(block->big_endian(), order == ByteOrder::big);
        // Three of these tags come from the sample and two are pointers the writer made: 34665 to
        // the Exif IFD and 34853 to the GPS IFD. In the next list 40965 is likewise the pointer to
        // the Interoperability IFD.
        EXPECT_EQ(tags_of(*block, Ifd::primary), (std::vector<std::uint16_t>{271, 272, 282, 34665, 34853}));
        EXPECT_EQ(tags_of(*block, Ifd::exif), (std::vector<std::uint16_t>{34855, 36867, 37510, 40965}));
        EXPECT_EQ(tags_of(*block, Ifd::gps), (std::vector<std::uint16_t>{0, 1, 2}));
        EXPECT_EQ(tags_of(*block, Ifd::interop), (std::vector<std::uint16_t>{1, 2}));
        EXPECT_TRUE(block->entries(Ifd::thumbnail).empty());
        // Matching tag lists alone wouldn't show that the reader had to skip an entry or give up
        // on a directory, so both kinds of loss are ruled out here.
        for (auto ifd : {Ifd::primary, Ifd::exif, Ifd::gps, Ifd::interop}) {
            EXPECT_TRUE(block->dropped_tags(ifd).empty());
            EXPECT_FALSE(block->unreadable(ifd));
        }
        EXPECT_EQ(block->find(Ifd::primary, 272)->strings(), std::vector<std::string>{"Model X"});
        EXPECT_EQ(block->find(Ifd::primary, 282)->number_at(0), "300/1");
        EXPECT_EQ(block->find(Ifd::exif, 34855)->unsigned_at(0), 200u);
        // Index 1 is the second rational of the latitude, the minutes.
        EXPECT_EQ(block->find(Ifd::gps, 2)->number_at(1), "30/1");
        EXPECT_EQ(block->find(Ifd::interop, 1)->strings(), std::vector<std::string>{"R98"});

        // The 0th IFD comes right after the header, has no next IFD, and every directory and
        // value starts at an even offset.
        const std::uint16_t n0 = read16(b, 8, order);
        EXPECT_EQ(n0, 5u);
        // The link to the next directory follows the 2-byte count and the 12-byte entries. With
        // five entries it lies at 8 + 2 + 60 = 70, and zero ends the chain.
        EXPECT_EQ(read32(b, 8 + 2 + 12 * n0, order), 0u);
        for (std::uint16_t i = 0; i < n0; ++i) {
            // An entry holds the tag at +0, the type at +2, the count at +4 and the value or its
            // offset at +8.
            const std::size_t at = 8 + 2 + 12 * i;
            const std::uint32_t size = read32(b, at + 4, order) * tiff_type_size(read16(b, at + 2, order));
            // The last field is an offset only if the value exceeds four bytes. Tag 271 has 4
            // bytes and is skipped; tag 272 has 8 and is checked. The two pointers need naming
            // because they are 4 bytes long themselves, yet hold the offset of a directory.
            if (size > 4 || read16(b, at, order) == 34665 || read16(b, at, order) == 34853) {
                EXPECT_EQ(read32(b, at + 8, order) % 2, 0u) << "tag " << read16(b, at, order);
            }
        }
    }
}

// Uses a second, independent parser, since a misreading shared by our writer and our reader would
// go unnoticed in a round trip between them.
TEST(ExifWriter, ExiftoolReadsTheBlockBackAndFindsNothingToWarnAbout) {
    testing::TempDir dir;
    for (ByteOrder order : {ByteOrder::little, ByteOrder::big}) {
        auto tiff = write_exif_tiff(order, sample_fields(order));
        ASSERT_TRUE(tiff.ok()) << tiff.error();
        auto jpeg = imaging::encode_jpeg(imaging::RgbImage{8, 8, std::vector<std::uint8_t>(8 * 8 * 3, 128)}, 90);
        ASSERT_TRUE(jpeg.ok());
        auto with = insert_exif_segment(*jpeg, *tiff);
        ASSERT_TRUE(with.ok()) << with.error();
        const std::string path = dir.file(order == ByteOrder::big ? "mm.jpg" : "ii.jpg");
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before exiftool opens the path.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(with->data()),
                                                    static_cast<std::streamsize>(with->size()));
        auto tags = testing::exiftool_tags(path);
        EXPECT_EQ(tags.value("File:ExifByteOrder", ""), order == ByteOrder::big ? "MM" : "II");
        EXPECT_EQ(tags.value("IFD0:Make", ""), "Cam");
        EXPECT_EQ(tags.value("IFD0:Model", ""), "Model X");
        EXPECT_EQ(tags.value("ExifIFD:DateTimeOriginal", ""), "2020:01:02 03:04:05");
        EXPECT_EQ(tags.value("ExifIFD:ISO", 0), 200);
        // The 8-byte character code at the start of the value is consumed by exiftool and isn't
        // part of the text.
        EXPECT_EQ(tags.value("ExifIFD:UserComment", ""), "hello");
        EXPECT_EQ(tags.value("GPS:GPSLatitudeRef", ""), "N");
        // 35 degrees, 30 minutes and 0 seconds make 35 + 30/60 = 35.5.
        EXPECT_DOUBLE_EQ(tags.value("GPS:GPSLatitude", 0.0), 35.5);
        EXPECT_EQ(tags.value("InteropIFD:InteropIndex", ""), "R98");
        // IFD1 is the thumbnail directory, which must not exist.
        EXPECT_FALSE(tags.contains("IFD1:Compression"));
        EXPECT_EQ(testing::exiftool_validation(path), "");
    }
}

// The expected lists consist of supplied tags and generated pointers, so a pointer to a directory
// that wasn't needed shows up as an extra tag.
TEST(ExifWriter, WritesOnlyTheDirectoriesThatHaveFields) {
    const auto order = ByteOrder::little;
    struct Case {
        const char* name;
        std::vector<ExifField> fields;
        std::vector<std::uint16_t> primary_tags;
        std::vector<std::uint16_t> exif_tags;
    } cases[] = {
        {"nothing", {}, {}, {}},
        {"0th only", {ascii(ExifDirectory::primary, 271, "Cam")}, {271}, {}},
        {"GPS only", {ascii(ExifDirectory::gps, 1, "N")}, {34853}, {}},
        // Interoperability fields need an Exif IFD to point to them, even an empty one.
        {"interop only", {ascii(ExifDirectory::interop, 1, "R98")}, {34665}, {40965}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tiff = write_exif_tiff(order, c.fields);
        ASSERT_TRUE(tiff.ok()) << tiff.error();
        MemorySource src(*tiff);
        auto block = parse_tiff_block(src);
        ASSERT_TRUE(block.ok()) << block.error();
        EXPECT_EQ(tags_of(*block, Ifd::primary), c.primary_tags);
        EXPECT_EQ(tags_of(*block, Ifd::exif), c.exif_tags);
    }
    auto empty = write_exif_tiff(order, {});
    ASSERT_TRUE(empty.ok());
    // With no fields there is still a valid block of 14 bytes: the header, an entry count of zero
    // and a zero link to the next directory.
    EXPECT_EQ(empty->size(), 8u + 2 + 4);
}

// Offsets copied from another file would point at unrelated bytes in the new block. Such tags are
// the one kind of field that the writer leaves out without an error.
TEST(ExifWriter, LeavesOutStructuralTagsAndMakesThePointersAnew) {
    const auto order = ByteOrder::big;
    std::vector<ExifField> fields = {ascii(ExifDirectory::primary, 271, "Cam")};
    // These tags locate image strips, tiles, sub-directories and the thumbnail, or give their byte
    // counts; the last two are the Exif and GPS pointers. The value 123456 lies far beyond the end
    // of the small block, so a copied pointer couldn't lead to a directory.
    for (std::uint16_t tag : {273, 279, 324, 325, 330, 513, 514, 34665, 34853})
        fields.push_back(exif_long_field(ExifDirectory::primary, tag, 123456, order));
    // No Interoperability field is supplied, so this pointer must vanish and not be made again,
    // whereas 40962 is an ordinary field and must survive.
    fields.push_back(exif_long_field(ExifDirectory::exif, 40965, 999, order));
    fields.push_back(exif_long_field(ExifDirectory::exif, 40962, 640, order));
    auto tiff = write_exif_tiff(order, fields);
    ASSERT_TRUE(tiff.ok()) << tiff.error();
    MemorySource src(*tiff);
    auto block = parse_tiff_block(src);
    ASSERT_TRUE(block.ok());
    // 34665 is back because the Exif IFD has a field, and finding 40962 below shows that it holds
    // a new offset. 34853 stays away because there are no GPS fields.
    EXPECT_EQ(tags_of(*block, Ifd::primary), (std::vector<std::uint16_t>{271, 34665}));
    EXPECT_EQ(tags_of(*block, Ifd::exif), (std::vector<std::uint16_t>{40962}));
    EXPECT_EQ(block->find(Ifd::exif, 40962)->unsigned_at(0), 640u);
}

TEST(ExifWriter, RefusesFieldsItCannotWriteExactlyInsteadOfDroppingThem) {
    const auto order = ByteOrder::little;
    const ExifField good = ascii(ExifDirectory::primary, 271, "Cam");
    // The overflow case needs a size computed in more than 32 bits: 0x20000001 elements of 8 bytes
    // are 4294967304 bytes, which wraps to 8 and would then match the 8 bytes supplied. In the GPS
    // case three rationals need 24 bytes and only 16 are given.
    struct Case {
        const char* name;
        ExifField bad;
        const char* error;
    } cases[] = {
        {"unknown type", ExifField{ExifDirectory::exif, 37500, 13, 1, {0, 0, 0, 0}},
         "tag 37500 of the Exif IFD has the unknown type 13"},
        {"type zero", ExifField{ExifDirectory::primary, 305, 0, 1, {0}}, "tag 305 of the 0th IFD has the unknown type 0"},
        {"value shorter than its count", ExifField{ExifDirectory::gps, 2, 5, 3, std::vector<std::uint8_t>(16, 0)},
         "tag 2 of the GPS IFD holds 16 bytes for 3 elements"},
        {"count that overflows 32 bits", ExifField{ExifDirectory::exif, 37510, 12, 0x20000001u, std::vector<std::uint8_t>(8, 0)},
         "tag 37510 of the Exif IFD holds 8 bytes for 536870913 elements"},
        {"tag twice in one directory", ascii(ExifDirectory::primary, 271, "Other"),
         "tag 271 appears twice in the 0th IFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The valid field goes first, so a writer that skipped the bad one would still return a
        // block and fail the test. It is also the first half of the repeated tag 271.
        const std::vector<ExifField> fields = {good, c.bad};
        auto tiff = write_exif_tiff(order, fields);
        ASSERT_FALSE(tiff.ok());
        // The whole message is compared, so rewording an error in the writer means changing this
        // table too.
        EXPECT_EQ(tiff.error(), c.error);
    }
    // The same tag in two directories is no repeat.
    const std::vector<ExifField> apart = {ascii(ExifDirectory::gps, 1, "N"), ascii(ExifDirectory::interop, 1, "R98")};
    EXPECT_TRUE(write_exif_tiff(order, apart).ok());
}

// Expects the segment directly behind the two-byte start marker. The length at bytes 4 and 5
// counts itself but not the marker before it, so the segment ends at 4 + length; a length of 22
// returns 24 bytes, marker included.
std::vector<std::uint8_t> app1_of(const std::vector<std::uint8_t>& jpeg) {
    const std::size_t length = (std::size_t{jpeg[4]} << 8) | jpeg[5];
    return std::vector<std::uint8_t>(jpeg.begin() + 2, jpeg.begin() + 4 + static_cast<std::ptrdiff_t>(length));
}

TEST(JpegExifSegment, StandsRightAfterTheStartMarkerAheadOfTheEncodersSegments) {
    const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 'J', 'F', 0xFF, 0xD9};
    const std::vector<std::uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    auto out = insert_exif_segment(jpeg, tiff);
    ASSERT_TRUE(out.ok()) << out.error();
    // The length 22 is made up of its own 2 bytes, the 6-byte "Exif" identifier with its two
    // zeros, and the 14 bytes of TIFF data.
    std::vector<std::uint8_t> expected = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 22, 'E', 'x', 'i', 'f', 0, 0};
    expected.insert(expected.end(), tiff.begin(), tiff.end());
    expected.insert(expected.end(), jpeg.begin() + 2, jpeg.end());
    EXPECT_EQ(*out, expected);
    EXPECT_EQ(app1_of(*out).size(), 2u + 2 + 6 + tiff.size());
}

TEST(JpegExifSegment, PayloadFitsOneSegmentUpTo65533Bytes) {
    const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xD9};
    // The identifier takes 6 bytes of the payload, which leaves 65527 for the TIFF block. Adding
    // the 2 length bytes to the 65533 of payload gives 65535, the most a 16-bit length can
    // express.
    const std::vector<std::uint8_t> largest(kMaxExifPayloadBytes - 6, 0);
    auto fits = insert_exif_segment(jpeg, largest);
    ASSERT_TRUE(fits.ok()) << fits.error();
    EXPECT_EQ((*fits)[4], 0xFF);
    EXPECT_EQ((*fits)[5], 0xFF);  // length 65535
    EXPECT_EQ(fits->size(), jpeg.size() + 2 + 2 + kMaxExifPayloadBytes);

    // One byte more would need a length of 65536, which would wrap to 0 in the field, so the
    // insertion has to fail.
    const std::vector<std::uint8_t> one_more(kMaxExifPayloadBytes - 5, 0);
    auto refused = insert_exif_segment(jpeg, one_more);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "EXIF block too large for one JPEG segment");
}

TEST(JpegExifSegment, RefusesBytesWithoutAStartOfImageMarker) {
    const std::vector<std::uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
    // The empty and the one-byte input check that the size is tested before the marker is read.
    // The third has the right marker but not at the start, and the fourth begins like a PNG.
    for (const auto& jpeg : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{0xFF},
                             std::vector<std::uint8_t>{0xFF, 0xD9, 0xFF, 0xD8}, std::vector<std::uint8_t>{0x89, 'P'}}) {
        auto out = insert_exif_segment(jpeg, tiff);
        ASSERT_FALSE(out.ok());
        EXPECT_EQ(out.error(), "not a JPEG: no start-of-image marker");
    }
}

}  // namespace
}  // namespace kestil::media
