// What the EXIF reader tells a writer that must copy fields whole: the Interoperability
// directory, the tags it had to leave out, and directories it could not read at all.
#include <gtest/gtest.h>

#include "media/metadata/byte_source.h"
#include "media/metadata/exif_block.h"
#include "media/exif_write/exif_writer.h"
#include "tests/support/tiff_builder.h"

namespace kestil::media {
namespace {

using media::Ifd;
using media::MemorySource;
using media::parse_tiff_block;
using testing::TiffBuilder;

TEST(ExifReaderLosses, ReadsTheInteroperabilityDirectoryOfTheExifIfd) {
    const std::vector<ExifField> fields = {
        ExifField{ExifDirectory::interop, 1, 2, 4, {'R', '9', '8', 0}},
        ExifField{ExifDirectory::exif, 36864, 7, 4, {'0', '2', '3', '2'}},
    };
    auto tiff = write_exif_tiff(ByteOrder::big, fields);
    ASSERT_TRUE(tiff.ok()) << tiff.error();
    MemorySource src(*tiff);
    auto block = parse_tiff_block(src);
    ASSERT_TRUE(block.ok()) << block.error();
    ASSERT_NE(block->find(Ifd::interop, 1), nullptr);
    EXPECT_EQ(block->find(Ifd::interop, 1)->strings(), std::vector<std::string>{"R98"});
    EXPECT_FALSE(block->unreadable(Ifd::interop));
}

TEST(ExifReaderLosses, NamesTheTagsItLeftOut) {
    TiffBuilder b;
    b.ascii(Ifd::primary, 271, "Cam")
        .numbers(Ifd::primary, 0x9999, 99, {1})                                  // unknown type
        .numbers(Ifd::exif, 37500, 1, std::vector<std::int64_t>(70000, 7))       // larger than a value may be
        .ascii(Ifd::exif, 36867, "2020:01:02 03:04:05");
    auto tiff = b.build(false);
    MemorySource src(tiff);
    auto block = parse_tiff_block(src);
    ASSERT_TRUE(block.ok()) << block.error();
    EXPECT_EQ(block->dropped_tags(Ifd::primary), std::vector<std::uint16_t>{0x9999});
    EXPECT_EQ(block->dropped_tags(Ifd::exif), std::vector<std::uint16_t>{37500});
    EXPECT_TRUE(block->dropped_tags(Ifd::gps).empty());
    EXPECT_NE(block->find(Ifd::exif, 36867), nullptr);
}

TEST(ExifReaderLosses, MarksADirectoryWhosePointerLeadsNowhere) {
    TiffBuilder b;
    b.ascii(Ifd::primary, 271, "Cam").numbers(Ifd::primary, 34853, 4, {0x7FFFFFF0});
    auto tiff = b.build(true);
    MemorySource src(tiff);
    auto block = parse_tiff_block(src);
    ASSERT_TRUE(block.ok()) << block.error();
    EXPECT_TRUE(block->unreadable(Ifd::gps));
    EXPECT_FALSE(block->unreadable(Ifd::exif));  // no pointer: nothing lost
    EXPECT_FALSE(block->unreadable(Ifd::primary));
}

}  // namespace
}  // namespace kestil::media
