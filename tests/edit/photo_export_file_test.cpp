// The end of a photo export on real files: a rendered picture turned upright, encoded,
// tagged from its source and written under a free name, read back by the JPEG decoder and
// by exiftool.
#include "edit/export/photo_export_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "media/imaging/jpeg_turbo.h"
#include "tests/support/fixture_tools.h"
#include "tests/support/exiftool.h"
#include "tests/support/temp_dir.h"

namespace kestil::edit {
namespace {

namespace fs = std::filesystem;
using kestil::testing::TempDir;

TEST(PhotoExportFile, RotationBecomesAnOrientation) {
    struct Case {
        std::uint16_t rotate, orientation;
    } cases[] = {{0, 1}, {45, 1}, {89, 1}, {90, 6}, {135, 6}, {180, 3}, {270, 8}, {359, 8}, {360, 1}, {450, 6}, {65535, 1}};
    for (const auto& c : cases) EXPECT_EQ(rotation_orientation(c.rotate), c.orientation) << c.rotate;
}

TEST(PhotoExportFile, QualityIsKeptWithinOneToHundred) {
    struct Case {
        std::int32_t given;
        int used;
    } cases[] = {{-5, 1}, {0, 1}, {1, 1}, {2, 2}, {85, 85}, {99, 99}, {100, 100}, {101, 100}, {INT32_MAX, 100}};
    for (const auto& c : cases) EXPECT_EQ(export_jpeg_quality(c.given), c.used) << c.given;
}

// 32 x 16: the left half red, the right half blue.
imaging::RgbImage halves() {
    imaging::RgbImage img{32, 16, std::vector<std::uint8_t>(32 * 16 * 3, 0)};
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 32; ++x) img.pixels[(y * 32 + x) * 3 + (x < 16 ? 0 : 2)] = 255;
    return img;
}

// Writes one photo into `folder` as a batch of its own.
Status write_photo(const std::string& folder, const std::string& source, imaging::RgbImage picture,
                   std::uint16_t rotate, std::int32_t quality, ExportMetadataMode mode) {
    auto opened = ExportFolder::open(folder);
    if (!opened) return err(opened.error());
    auto staging = ExportStaging::create(*opened);
    if (!staging) return err(staging.error());
    return write_photo_export(*staging, source, std::move(picture), rotate, quality, mode);
}

TEST(PhotoExportFile, WritesTheTurnedPictureWithItsSourcesTagsUnderAFreeName) {
    TempDir src_dir, target;
    const std::string source = src_dir.file("IMG_7.jpg");
    ASSERT_TRUE(testing::run_tool({"convert", "-size", "64x32", "xc:gray", source}));
    ASSERT_TRUE(testing::run_tool({"exiftool", "-q", "-overwrite_original", "-n", "-Make=Cam", "-Orientation=6",
                                   "-GPSLatitude=35.5", "-GPSLatitudeRef=N", source}));

    ASSERT_TRUE(write_photo(target.path(), source, halves(), 90, 95, ExportMetadataMode::without_location).ok());
    const std::string out = target.file("IMG_7.jpg");
    const auto bytes = testing::read_all(out);
    auto decoded = imaging::decode_jpeg_turbo(bytes, 0xFFFFFFFFu);
    ASSERT_TRUE(decoded.ok()) << decoded.error().text();
    ASSERT_EQ(decoded->width, 16u);
    ASSERT_EQ(decoded->height, 32u);
    auto at = [&](std::uint32_t x, std::uint32_t y, int channel) {
        return static_cast<int>(decoded->pixels[(y * decoded->width + x) * 3 + static_cast<std::uint32_t>(channel)]);
    };
    // A quarter turn clockwise puts the left (red) half on top.
    EXPECT_GT(at(8, 4, 0), 200);
    EXPECT_LT(at(8, 4, 2), 60);
    EXPECT_GT(at(8, 28, 2), 200);
    EXPECT_LT(at(8, 28, 0), 60);

    const auto tags = testing::exiftool_tags(out);
    EXPECT_EQ(tags.value("IFD0:Make", ""), "Cam");
    EXPECT_FALSE(tags.contains("IFD0:Orientation"));
    EXPECT_FALSE(tags.contains("GPS:GPSLatitude"));
    EXPECT_EQ(tags.value("ExifIFD:ExifImageWidth", 0), 16);
    EXPECT_EQ(tags.value("ExifIFD:ExifImageHeight", 0), 32);

    // The same photo again: the next free name, the first one untouched.
    ASSERT_TRUE(write_photo(target.path(), source, halves(), 0, 0, ExportMetadataMode::none).ok());
    EXPECT_EQ(testing::read_all(out), bytes);
    const auto second = testing::exiftool_tags(target.file("IMG_7-1.jpg"));
    EXPECT_EQ(second.value("File:ImageWidth", 0), 32);
    EXPECT_FALSE(second.contains("IFD0:Make"));
}

TEST(PhotoExportFile, AnEncoderFailureWritesNothing) {
    TempDir target;
    auto done = write_photo(target.path(), "/src/a.png", imaging::RgbImage{}, 0, 90, ExportMetadataMode::keep);
    ASSERT_FALSE(done.ok());
    EXPECT_FALSE(done.error().empty());
    EXPECT_TRUE(fs::is_empty(target.path()));
}

}  // namespace
}  // namespace kestil::edit
