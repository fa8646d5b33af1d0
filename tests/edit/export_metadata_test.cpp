// The EXIF block of exported photos, read back by exiftool: every mode in both byte
// orders, the tags that must go (orientation, thumbnail, sizes, maker note, location),
// the new pixel size, and every case that must give a photo without any EXIF rather than
// a partly copied block.
#include "edit/export/export_metadata.h"

#include <gtest/gtest.h>

#include <fstream>

#include "media/imaging/jpeg_turbo.h"
#include "media/metadata/byte_source.h"
#include "tests/support/fixture_tools.h"
#include "tests/support/tiff_builder.h"
#include "tests/support/exiftool.h"
#include "tests/support/temp_dir.h"

namespace kestil::edit {
namespace {

using media::Ifd;
using kestil::testing::exiftool_tags;
using kestil::testing::exiftool_validation;
using kestil::testing::TempDir;
using kestil::testing::TiffBuilder;

// What the encoder hands over: a 48 x 64 baseline JPEG with its JFIF APP0 segment.
const std::vector<std::uint8_t>& encoded() {
    // Built once by the lambda and then shared, so the tests can compare their output with it byte
    // for byte. A failed encoding gives an empty vector and no exception;
    // EveryModeInBothByteOrders checks for that first, because empty input comes back unchanged
    // and would prove nothing.
    static const std::vector<std::uint8_t> bytes = [] {
        // 48 * 64 * 3 = 9216 bytes, three for each pixel. The size is that of the 64 x 48 source
        // after a quarter turn, so a source size copied into the output by mistake differs from
        // the expected one in both numbers.
        auto jpeg = imaging::encode_jpeg(imaging::RgbImage{48, 64, std::vector<std::uint8_t>(48 * 64 * 3, 90)}, 85);
        return jpeg.ok() ? *jpeg : std::vector<std::uint8_t>{};
    }();
    return bytes;
}

class ExportMetadata : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so the folder starts empty every time and two
    // tests can both use a name such as gps-nowhere.jpg.
    TempDir dir;

    // A 64 x 48 camera-like JPEG: orientation 6, a GPS position, an Interoperability IFD,
    // a thumbnail, PixelX/YDimension of the original, in the given byte order.
    std::string camera_photo(const std::string& name, bool big_endian) {
        // The thumbnail file is named after the photo, so the photos of the two byte orders do not
        // share one. Failures here are EXPECT and not ASSERT because ASSERT cannot be used in a
        // function that returns a value.
        const std::string src = dir.file(name), thumb = dir.file("thumb-" + name);
        EXPECT_TRUE(testing::run_tool({"convert", "-size", "64x48", "xc:gray", src}));
        EXPECT_TRUE(testing::run_tool({"convert", "-size", "16x12", "xc:red", thumb}));
        // With -n exiftool takes the values as plain numbers, which is why orientation can be
        // given as 6. The "<=" form reads the thumbnail's bytes from the file, and
        // -overwrite_original keeps a backup copy out of the folder.
        EXPECT_TRUE(testing::run_tool(
            {"exiftool", "-q", "-overwrite_original", "-n",
             std::string("-ExifByteOrder=") + (big_endian ? "Big-endian" : "Little-endian"), "-Make=Cam",
             "-Model=M1", "-Orientation=6", "-DateTimeOriginal=2020:01:02 03:04:05", "-GPSLatitude=35.5",
             "-GPSLatitudeRef=N", "-GPSLongitude=139.7", "-GPSLongitudeRef=E", "-InteropIndex=R98",
             "-UserComment=hello", "-ExifImageWidth=64", "-ExifImageHeight=48", "-ThumbnailImage<=" + thumb, src}));
        return src;
    }

    std::string save(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const std::string path = dir.file(name);
        testing::write_all(path, bytes);
        return path;
    }

    std::string source_from_tiff(const std::string& name, const std::vector<std::uint8_t>& tiff) {
        // The TIFF bytes go into a JPEG's EXIF segment, so a block built this way has to fit into
        // one segment. The oversized case below is therefore written as a bare TIFF file.
        return save(name, TiffBuilder::jpeg_with_exif(tiff, 64, 48));
    }
};

// Reads a block back with the project's own parser, as a second view beside exiftool. No EXIF
// segment and a segment that cannot be parsed both give nullopt, so callers assert a value before
// they look up tags.
std::optional<media::ExifBlock> block_of(const std::vector<std::uint8_t>& jpeg) {
    auto tiff = media::find_jpeg_exif(jpeg);
    if (!tiff) return std::nullopt;
    media::MemorySource src(*tiff);
    auto block = media::parse_tiff_block(src);
    if (!block) return std::nullopt;
    return std::move(*block);
}

// Six runs: two byte orders times three modes. The fields that must survive are checked in both
// keep and without_location, so that only the GPS expectations depend on the mode.
TEST_F(ExportMetadata, EveryModeInBothByteOrders) {
    ASSERT_FALSE(encoded().empty());
    for (bool big_endian : {false, true}) {
        const std::string src = camera_photo(big_endian ? "mm.jpg" : "ii.jpg", big_endian);
        for (auto mode : {ExportMetadataMode::keep, ExportMetadataMode::without_location, ExportMetadataMode::none}) {
            const std::string label = std::string(big_endian ? "MM " : "II ") + std::string(export_metadata_mode_word(mode));
            SCOPED_TRACE(label);
            // 48 and 64 are the size of the encoded picture, not of the source, which is 64 x 48
            // and still carries orientation 6.
            const auto out = write_export_exif(encoded(), src, 48, 64, mode);
            const std::string path = save(label + ".jpg", out);
            const auto tags = exiftool_tags(path);
            if (mode == ExportMetadataMode::none) {
                // Without metadata the encoder's bytes must come back untouched, not with an empty
                // EXIF segment added. The checks after this branch all need a block, hence the
                // continue.
                EXPECT_EQ(out, encoded());
                EXPECT_FALSE(tags.contains("IFD0:Make"));
                continue;
            }
            EXPECT_EQ(exiftool_validation(path), "");
            // The output keeps the source's byte order. The default value stands for a tag that is
            // absent, so a lost tag shows up as a failed comparison.
            EXPECT_EQ(tags.value("File:ExifByteOrder", ""), big_endian ? "MM" : "II");
            EXPECT_EQ(tags.value("IFD0:Make", ""), "Cam");
            EXPECT_EQ(tags.value("IFD0:Model", ""), "M1");
            EXPECT_EQ(tags.value("ExifIFD:DateTimeOriginal", ""), "2020:01:02 03:04:05");
            EXPECT_EQ(tags.value("ExifIFD:UserComment", ""), "hello");
            EXPECT_EQ(tags.value("InteropIFD:InteropIndex", ""), "R98");
            // The pixels are upright and of the exported size; the thumbnail is gone.
            EXPECT_FALSE(tags.contains("IFD0:Orientation"));
            // The source says 64 x 48 in these two tags; a plain copy would therefore fail here.
            EXPECT_EQ(tags.value("ExifIFD:ExifImageWidth", 0), 48);
            EXPECT_EQ(tags.value("ExifIFD:ExifImageHeight", 0), 64);
            EXPECT_FALSE(tags.contains("IFD1:ThumbnailImage"));
            EXPECT_FALSE(tags.contains("IFD1:Compression"));
            const bool located = mode == ExportMetadataMode::keep;
            EXPECT_EQ(tags.contains("GPS:GPSLatitude"), located);
            EXPECT_EQ(tags.contains("GPS:GPSLongitudeRef"), located);
            if (located) {
                EXPECT_DOUBLE_EQ(tags.value("GPS:GPSLatitude", 0.0), 35.5);
            }
            // Looks at the raw directory as well: a pointer left behind to a removed GPS directory
            // would not show in the GPS tags checked above.
            auto block = block_of(out);
            ASSERT_TRUE(block.has_value());
            EXPECT_EQ(block->find(Ifd::primary, 34853) != nullptr, located);  // GPSInfoIFDPointer
        }
    }
}

TEST_F(ExportMetadata, TheSegmentStandsRightAfterTheStartMarkerAheadOfJfif) {
    const std::string src = camera_photo("a.jpg", false);
    const auto out = write_export_exif(encoded(), src, 48, 64, ExportMetadataMode::keep);
    // Stops the test before the fixed offsets below are read from an output that gained nothing.
    ASSERT_GT(out.size(), encoded().size());
    ASSERT_EQ(encoded()[2], 0xFF);
    ASSERT_EQ(encoded()[3], 0xE0);  // the encoder's JFIF segment
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 4), (std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xE1}));
    // The length is stored high byte first, whatever the byte order of the EXIF block inside. It
    // counts its own two bytes but not the marker's two: a length of 100 makes the file 102 bytes
    // longer, and the encoder's remaining bytes then start at offset 4 + 100 = 104.
    const std::size_t length = (std::size_t{out[4]} << 8) | out[5];
    // The explicit 6 is needed because a string made from the bare literal would end at the first
    // zero byte.
    EXPECT_EQ(std::string(out.begin() + 6, out.begin() + 12), std::string("Exif\0\0", 6));
    // Segment length = payload + 2, and the encoder's bytes follow unchanged.
    EXPECT_EQ(out.size(), encoded().size() + 2 + length);
    // The encoder's first two bytes are skipped: the start marker already stands at the head of
    // the output, ahead of the new segment.
    EXPECT_TRUE(std::equal(encoded().begin() + 2, encoded().end(), out.begin() + 4 + static_cast<std::ptrdiff_t>(length)));
}

TEST_F(ExportMetadata, PixelSizeBecomesLongAndSizeTagsOrientationAndMakerNoteGo) {
    TiffBuilder b;
    b.ascii(Ifd::primary, 271, "Cam")
        .short_(Ifd::primary, 256, 4000)
        .short_(Ifd::primary, 257, 3000)
        .short_(Ifd::primary, 274, 6)
        .numbers(Ifd::exif, 37500, 1, {1, 2, 3, 4, 5, 6, 7, 8})  // maker note
        .short_(Ifd::exif, 40962, 4000)
        .short_(Ifd::exif, 40963, 3000)
        .ascii(Ifd::exif, 42016, "unique-id");
    for (bool big_endian : {false, true}) {
        // One builder serves both rounds, so the fields are the same and just their byte order
        // differs.
        const std::string src = source_from_tiff(big_endian ? "tb-mm.jpg" : "tb-ii.jpg", b.build(big_endian));
        // Exported at a quarter turn: 3000 x 4000 became 48 x 64.
        const auto out = write_export_exif(encoded(), src, 48, 64, ExportMetadataMode::keep);
        auto block = block_of(out);
        ASSERT_TRUE(block.has_value());
        EXPECT_EQ(block->big_endian(), big_endian);
        // These describe the unturned 4000 x 3000 original. Left in, the sizes would contradict
        // the 48 x 64 picture, and orientation 6 would make a viewer turn upright pixels once
        // more.
        for (std::uint16_t gone : {256, 257, 274}) EXPECT_EQ(block->find(Ifd::primary, gone), nullptr) << gone;
        EXPECT_EQ(block->find(Ifd::exif, 37500), nullptr);
        // An ordinary field from each directory must survive, which shows that the others were
        // left out one by one and not lost with their directory.
        EXPECT_NE(block->find(Ifd::exif, 42016), nullptr);
        EXPECT_NE(block->find(Ifd::primary, 271), nullptr);
        // Both fields go in as SHORT and must come out as LONG with a count of one, so the entry
        // is written anew and not just given another number.
        for (auto [tag, value] : {std::pair<std::uint16_t, std::uint32_t>{40962, 48}, {40963, 64}}) {
            const auto* e = block->find(Ifd::exif, tag);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->type, media::TiffType::long_);
            EXPECT_EQ(e->count, 1u);
            EXPECT_EQ(e->unsigned_at(0), value);
        }
    }
}

TEST_F(ExportMetadata, XmpInTheMainDirectoryGoesWithTheLocation) {
    TiffBuilder b;
    // XMP can carry a position of its own, so removing the GPS directory alone would not remove
    // the location. The four bytes are enough because the test looks for the tag and not at its
    // content.
    b.ascii(Ifd::primary, 271, "Cam").numbers(Ifd::primary, 700, 1, {'<', 'x', '/', '>'});
    const std::string src = source_from_tiff("xmp.jpg", b.build(false));
    auto kept = block_of(write_export_exif(encoded(), src, 48, 64, ExportMetadataMode::keep));
    auto stripped = block_of(write_export_exif(encoded(), src, 48, 64, ExportMetadataMode::without_location));
    ASSERT_TRUE(kept && stripped);
    EXPECT_NE(kept->find(Ifd::primary, 700), nullptr);
    EXPECT_EQ(stripped->find(Ifd::primary, 700), nullptr);
    EXPECT_NE(stripped->find(Ifd::primary, 271), nullptr);
}

TEST_F(ExportMetadata, WhatCannotBeCopiedWholeGivesAPhotoWithoutExif) {
    // 99 is not a type that TIFF defines, so the size of the field's value cannot be known and the
    // field cannot be copied.
    const std::string unreadable_field = source_from_tiff(
        "unknown-type.jpg", TiffBuilder().ascii(Ifd::primary, 271, "Cam").numbers(Ifd::exif, 0x9999, 99, {1}).build());
    // The pointer leads about 2 GiB into a file of a few hundred bytes, so no directory can be
    // read there.
    const std::string gps_pointer_to_nowhere = source_from_tiff(
        "gps-nowhere.jpg",
        TiffBuilder().ascii(Ifd::primary, 271, "Cam").numbers(Ifd::primary, 34853, 4, {0x7FFFFF00}).build());
    // A user comment that the reader takes (below 64 KiB) but that needs more than the
    // 65533 bytes of one segment; a TIFF file can hold it where a JPEG segment could not.
    const std::string oversized = dir.file("large-comment.tif");
    // 65530 characters stay below 65536, but with the 6 bytes of the Exif identifier and the 8 of
    // the TIFF header they already make 65544, more than the 65533 that fit.
    testing::write_all(oversized,
                       TiffBuilder().ascii(Ifd::primary, 271, "Cam").ascii(Ifd::exif, 37510, std::string(65530, 'c')).build());
    ASSERT_TRUE(testing::run_tool({"convert", "-size", "8x8", "xc:blue", dir.file("plain.png")}));
    ASSERT_TRUE(testing::run_tool({"convert", "-size", "8x8", "xc:blue", dir.file("plain.jpg")}));

    struct Case {
        const char* name;
        std::string source;
        ExportMetadataMode mode;
    } cases[] = {
        {"a field of a type the reader cannot read", unreadable_field, ExportMetadataMode::keep},
        {"a block larger than one segment", oversized, ExportMetadataMode::keep},
        {"a GPS directory that cannot be read", gps_pointer_to_nowhere, ExportMetadataMode::keep},
        {"a PNG without EXIF", dir.file("plain.png"), ExportMetadataMode::keep},
        {"a PNG without EXIF, no location", dir.file("plain.png"), ExportMetadataMode::without_location},
        {"a JPEG without EXIF", dir.file("plain.jpg"), ExportMetadataMode::keep},
        {"a missing source", dir.file("missing.jpg"), ExportMetadataMode::keep},
        {"a folder as source", dir.path(), ExportMetadataMode::keep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Equality with the encoder's bytes is the whole check: the function returns bytes and no
        // error, so giving up on the metadata must still hand back a complete photo.
        EXPECT_EQ(write_export_exif(encoded(), c.source, 48, 64, c.mode), encoded());
    }
}

TEST_F(ExportMetadata, ADamagedGpsDirectoryIsNoObstacleWhenTheLocationGoesAnyway) {
    // The same damaged block that costs the photo its EXIF in keep mode. Here the directory is not
    // wanted, so the rest of the block must come through, without the pointer that led nowhere.
    const std::string src = source_from_tiff(
        "gps-nowhere.jpg", TiffBuilder().ascii(Ifd::primary, 271, "Cam").numbers(Ifd::primary, 34853, 4, {0x7FFFFF00}).build());
    auto block = block_of(write_export_exif(encoded(), src, 48, 64, ExportMetadataMode::without_location));
    ASSERT_TRUE(block.has_value());
    EXPECT_NE(block->find(Ifd::primary, 271), nullptr);
    EXPECT_EQ(block->find(Ifd::primary, 34853), nullptr);
}

TEST_F(ExportMetadata, PngAndTiffSourcesGiveTheirBlockToo) {
    const std::string png = dir.file("with-exif.png");
    ASSERT_TRUE(testing::run_tool({"convert", "-size", "8x8", "xc:blue", png}));
    ASSERT_TRUE(testing::run_tool({"exiftool", "-q", "-overwrite_original", "-Make=PngCam", "-GPSLatitude=10",
                                   "-GPSLatitudeRef=S", png}));
    const std::string tiff = dir.file("camera.tif");
    // The block has no pixel size fields, yet a width of 48 is expected below: the size is added
    // where the source had none. Orientation 8 gives the test something to remove.
    testing::write_all(tiff, TiffBuilder().ascii(Ifd::primary, 271, "TiffCam").short_(Ifd::primary, 274, 8).build(true));
    struct Case {
        std::string source;
        const char* make;
    } cases[] = {{png, "PngCam"}, {tiff, "TiffCam"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.make);
        const std::string out = save(std::string(c.make) + ".jpg",
                                     write_export_exif(encoded(), c.source, 48, 64, ExportMetadataMode::without_location));
        const auto tags = exiftool_tags(out);
        EXPECT_EQ(tags.value("IFD0:Make", ""), c.make);
        EXPECT_FALSE(tags.contains("IFD0:Orientation"));
        EXPECT_FALSE(tags.contains("GPS:GPSLatitude"));
        EXPECT_EQ(tags.value("ExifIFD:ExifImageWidth", 0), 48);
    }
}

TEST_F(ExportMetadata, BytesThatAreNoJpegComeBackUnchanged) {
    const std::string src = camera_photo("src.jpg", false);
    // No bytes, half a start marker, and the start of a PNG. The source has good EXIF, so it is
    // the target that decides here, and its length has to be checked before its first two bytes
    // are.
    for (const auto& bytes : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{0xFF},
                              std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}}) {
        EXPECT_EQ(write_export_exif(bytes, src, 48, 64, ExportMetadataMode::keep), bytes);
    }
}

// The match is exact: another case, a trailing space or an empty word is refused. The refused word
// is quoted as given, so an empty one leaves two backticks side by side.
TEST(ExportMetadataMode, WordsAndTheErrorThatNamesThem) {
    EXPECT_EQ(parse_export_metadata_mode("keep").value(), ExportMetadataMode::keep);
    EXPECT_EQ(parse_export_metadata_mode("without_location").value(), ExportMetadataMode::without_location);
    EXPECT_EQ(parse_export_metadata_mode("none").value(), ExportMetadataMode::none);
    for (const char* bad : {"Keep", "", "withoutLocation", "none "}) {
        auto mode = parse_export_metadata_mode(bad);
        ASSERT_FALSE(mode.ok());
        EXPECT_EQ(mode.error(), "unknown variant `" + std::string(bad) +
                                    "`, expected one of `keep`, `without_location`, `none`");
    }
}

}  // namespace
}  // namespace kestil::edit
