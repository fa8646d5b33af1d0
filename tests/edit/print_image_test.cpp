// Print images from a real library.db and real photos: the size rule, the render at twice the
// side and the Lanczos step down, the turn by the stored rotation, the JPEG without EXIF, and the
// failure texts of every step.
#include "edit/print/print_image.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cmath>

#include "common/i18n.h"
#include "library/db.h"
#include "media/imaging/jpeg_turbo.h"
#include "media/imaging/resize.h"
#include "tests/support/fixture_tools.h"
#include "tests/support/jpeg_segments.h"
#include "tests/support/media_library.h"

namespace kestil::edit {
namespace {

// The side is the target, limited to the longer stored side, to 8192 and, for a preview without
// high quality, to 640, but never below 1. The render size is twice the side, again at most 8192:
// a target of 5000 on 3000 x 6000 keeps 5000, and its render size stops at 8192 instead of 10000.
TEST(PrintSide, FollowsTargetPreviewAndTheStoredSize) {
    struct Case {
        std::uint32_t target;
        bool preview, high_quality;
        std::uint32_t width, height, side, render;
    } cases[] = {
        {2048, false, false, 4000, 3000, 2048, 4096}, {2048, false, false, 1000, 800, 1000, 2000},
        {1000, false, false, 1500, 1000, 1000, 2000}, {0, false, false, 4000, 3000, 1, 2},
        {99999, false, false, 9000, 100, 8192, 8192}, {300, false, false, 4000, 3000, 300, 600},
        {2048, true, false, 4000, 3000, 640, 1280},   {2048, true, true, 4000, 3000, 2048, 4096},
        {2048, true, true, 1200, 900, 1200, 2400},    {2048, false, false, 0, 0, 1, 2},
        {500, true, false, 4000, 3000, 500, 1000},    {5000, false, false, 3000, 6000, 5000, 8192},
    };
    for (const auto& c : cases) {
        PrintRequest r;
        r.target = c.target;
        r.preview = c.preview;
        r.high_quality_preview = c.high_quality;
        // Only the request and the stored width and height go in, so an unknown size of 0 x 0 ends
        // at side 1 and render size 2.
        const std::uint32_t side = print_side(r, c.width, c.height);
        EXPECT_EQ(side, c.side) << c.target << " " << c.width << "x" << c.height;
        EXPECT_EQ(print_render_size(side), c.render) << c.target;
    }
}

TEST(Lanczos8Kernel, IsTheWindowedSincOfSupportEight) {
    EXPECT_EQ(imaging::lanczos8_kernel(0), 1.0);
    // The support ends at 8 exactly, and not a number also gives 0, so it cannot spread through
    // the weights of a resize.
    for (double x : {8.0, -8.0, 9.0, 1e9, std::nan("")}) EXPECT_EQ(imaging::lanczos8_kernel(x), 0.0) << x;
    for (double x : {0.25, 1.0, 2.5, 7.9}) EXPECT_EQ(imaging::lanczos8_kernel(x), imaging::lanczos8_kernel(-x)) << x;
    const double pi = 3.141592653589793;
    // The kernel is sinc(x) times sinc(x / 8). At x = 0.5 the second argument is pi * 0.5 / 8,
    // which is the pi / 16 here.
    EXPECT_DOUBLE_EQ(imaging::lanczos8_kernel(0.5), std::sin(pi * 0.5) / (pi * 0.5) * std::sin(pi / 16) / (pi / 16));
    // The sine of the double nearest to pi is about 1.2e-16 and not 0, so this needs a tolerance.
    EXPECT_NEAR(imaging::lanczos8_kernel(1.0), 0.0, 1e-15);  // a zero of the sinc
    EXPECT_EQ(imaging::lanczos3_kernel(3.0), 0.0);
    // At 0.5 the narrower kernel is about 0.637 * 0.955 = 0.608, just above the bound.
    EXPECT_GT(imaging::lanczos3_kernel(0.5), 0.6);
}

class PrintImage : public ::testing::Test {
protected:
    // The tests compare error texts in English. The locale outlives a single test, so TearDown
    // sets it back to Japanese.
    void SetUp() override { ASSERT_TRUE(i18n::set_locale("en").ok()); }
    void TearDown() override { (void)i18n::set_locale("ja"); }

    // Draws a gradient file, adds it to the library and stores its size and rotation. Width and
    // height are those of the file before the stored turn, and they must be set because the print
    // side is worked out from the database row.
    std::int64_t photo(const std::string& name, std::uint32_t w, std::uint32_t h, int rotate = 0) {
        const std::string path = lib.dir().file(name);
        EXPECT_TRUE(testing::run_tool({"convert", "-size", std::to_string(w) + "x" + std::to_string(h),
                                       "gradient:red-blue", path}));
        const auto id = lib.add_media(path, 0);
        set(id, "width", std::to_string(w));
        set(id, "height", std::to_string(h));
        set(id, "rotate", std::to_string(rotate));
        return id;
    }
    // The value is pasted into the statement as it stands, so text has to bring its own SQL
    // quotes, as in "'photo'". Each call opens its own connection, which is gone again before the
    // print code opens the database.
    void set(std::int64_t id, const std::string& column, const std::string& sql_value) {
        auto conn = db::open_library_db(lib.paths().library_db);
        ASSERT_TRUE(conn->exec("UPDATE media SET " + column + " = " + sql_value + " WHERE id = " + std::to_string(id)).ok());
    }
    // Goes through the public entry point with the database path, so a test covers the row lookup,
    // the render, the resize and the JPEG encoding together.
    Result<std::vector<std::uint8_t>> print(std::int64_t id, std::uint32_t target = 2048, bool lanczos8 = false) {
        PrintRequest r;
        r.media_id = id;
        r.target = target;
        r.lanczos8 = lanczos8;
        return render_print_image(lib.paths().library_db, r);
    }

    testing::MediaLibrary lib;
};

TEST_F(PrintImage, RendersTurnsAndScalesToTheSide) {
    const auto big = photo("big.jpg", 4000, 3000);
    const auto turned = photo("turned.jpg", 4000, 3000, 90);
    const auto small = photo("small.jpg", 1000, 800);
    const auto wide = photo("wide.png", 1500, 1000);
    // The longer side becomes the print side and the other follows the ratio: 1500 x 1000 at 1000
    // gives 666.67, rounded to 667. A stored turn of 90 swaps the two, so 2048 x 1536 comes out as
    // 1536 x 2048. At target 1 the shorter side is 0.8 and still gives one pixel. At 8192 the
    // photo keeps its 4000 x 3000, since printing never enlarges.
    struct Case {
        std::int64_t id;
        std::uint32_t target;
        bool lanczos8;
        std::uint32_t width, height;
    } cases[] = {
        {big, 2048, false, 2048, 1536}, {turned, 2048, true, 1536, 2048}, {small, 2048, false, 1000, 800},
        {wide, 1000, false, 1000, 667}, {wide, 1000, true, 1000, 667},    {small, 1, false, 1, 1},
        {big, 8192, false, 4000, 3000},
    };
    for (const auto& c : cases) {
        auto jpeg = print(c.id, c.target, c.lanczos8);
        ASSERT_TRUE(jpeg.ok()) << jpeg.error();
        auto header = imaging::read_jpeg_header(*jpeg);
        ASSERT_TRUE(header.ok());
        EXPECT_EQ(header->width, c.width) << c.id << " " << c.target;
        EXPECT_EQ(header->height, c.height) << c.id << " " << c.target;
        // Full chroma resolution keeps coloured edges as sharp as the brightness.
        EXPECT_EQ(header->subsampling, TJSAMP_444);
    }
}

TEST_F(PrintImage, CarriesNoExifAndShowsTheSourceUpright) {
    // Left half red, right half blue, stored on its side (EXIF orientation 6) with GPS and a make.
    const std::string path = lib.dir().file("cam.jpg");
    // The two 40 x 60 halves are joined to 80 x 60 and then turned, so the file itself is 60 x 80.
    // That is the size stored in the row below, while the print has to come out as 80 x 60.
    ASSERT_TRUE(testing::run_tool({"convert", "-size", "40x60", "xc:red", "-size", "40x60", "xc:blue", "+append",
                                   "-rotate", "-90", path}));
    // With -n exiftool takes the orientation as the number 6 and not as a description.
    ASSERT_TRUE(testing::run_tool({"exiftool", "-q", "-overwrite_original", "-n", "-Orientation=6", "-Make=Cam",
                                   "-GPSLatitude=35", "-GPSLatitudeRef=N", path}));
    const auto id = lib.add_media(path, 0);
    set(id, "width", "60");
    set(id, "height", "80");
    auto jpeg = print(id);
    ASSERT_TRUE(jpeg.ok()) << jpeg.error();
    auto segments = testing::jpeg_segments(*jpeg);
    ASSERT_TRUE(segments);
    // EXIF lives in the APP1 segment, 0xE1. The whole range from APP1 to APP15 is ruled out, while
    // APP0 with the JFIF header may stay.
    for (const auto& s : *segments) EXPECT_TRUE(s.marker < 0xE1 || s.marker > 0xEF) << int(s.marker);
    auto decoded = imaging::decode_jpeg_turbo(*jpeg, 0xFFFFFFFFu);
    ASSERT_TRUE(decoded.ok());
    ASSERT_EQ(decoded->width, 80u);
    ASSERT_EQ(decoded->height, 60u);
    // The index is (row * width + column) * 3 + channel. Row 30 is mid-height, and columns 10 and
    // 70 lie well inside their halves, away from the blurred seam at column 40.
    EXPECT_GT(decoded->pixels[(30 * 80 + 10) * 3 + 0], 200);  // red on the left
    EXPECT_GT(decoded->pixels[(30 * 80 + 70) * 3 + 2], 200);  // blue on the right
}

TEST_F(PrintImage, EachFailureHasItsText) {
    // Kind 1 marks a video. The refusal depends on the row and not on the contents of the file.
    const auto clip = lib.add_media(lib.dir().file("clip.mp4"), 1);
    const auto bad_edit = photo("edit.jpg", 20, 10);
    set(bad_edit, "edit", "'{not json'");
    const auto gone = lib.add_media(lib.dir().file("gone.jpg"), 0);
    // SQLite keeps text that is no number as text even in an integer column, so reading the kind
    // as an integer fails with a conversion error.
    const auto wrong_type = photo("typed.jpg", 20, 10);
    set(wrong_type, "kind", "'photo'");

    struct Case {
        std::int64_t id;
        std::string starts_with;
    } cases[] = {
        {clip, "Videos cannot be printed."},
        {bad_edit, "Could not load photo edits: "},
        {gone, "Could not prepare the photo for printing: "},
        {wrong_type, "Could not get the photo to print: conversion error"},
        {-1, "Could not get the photo to print: Query returned no rows"},
        {424242, "Could not get the photo to print: Query returned no rows"},
    };
    for (const auto& c : cases) {
        auto jpeg = print(c.id);
        ASSERT_FALSE(jpeg.ok()) << c.id;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. What follows the prefix may come from a library and is left open.
        EXPECT_EQ(jpeg.error().rfind(c.starts_with, 0), 0u) << jpeg.error();
    }
    // The request keeps its defaults, because opening the database fails before any photo is
    // looked up.
    PrintRequest r;
    auto no_db = render_print_image(lib.dir().file("nowhere/library.db"), r);
    ASSERT_FALSE(no_db.ok());
    // Texts about a single photo open with "Could not"; a database that cannot be opened passes
    // its message on without such a prefix.
    EXPECT_EQ(no_db.error().find("Could not"), std::string::npos) << no_db.error();  // the store's own text
    EXPECT_NE(no_db.error().find("unable to open"), std::string::npos) << no_db.error();
}

TEST_F(PrintImage, APoisonedRenderLockRefusesEveryLaterImage) {
    // The photo is made in the parent, so the child has only to poison the lock and print. It
    // exits with 0 only if the first print is refused with the exact text and the second is
    // refused too, which shows that a refusal does not clear the mark.
    const auto id = photo("p.jpg", 20, 10);
    // In a child process: the mark stays for the life of the process.
    EXPECT_EXIT(
        {
            print_render_lock().poison();
            auto jpeg = print(id);
            const bool refused = !jpeg.ok() && jpeg.error() == "Could not get the print image processing status.";
            auto again = print(id);
            std::exit(refused && !again.ok() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kestil::edit
