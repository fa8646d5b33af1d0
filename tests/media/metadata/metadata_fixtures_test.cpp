// Metadata of real files made at test time by the usual tools: each format's kind, size,
// capture time, zone offset, camera, position and duration, or the failure it must give.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>

#include "media/metadata/camera_info.h"
#include "media/metadata/media_kind.h"
#include "media/metadata/media_metadata.h"
#include "media/metadata/motion_photo.h"
#include "media/metadata/video_metadata.h"
#include "tests/support/fixture_tools.h"
#include "tests/support/temp_dir.h"

namespace kestil::media {
namespace {

using namespace kestil::testing;

// Setup writes these files and the orientation test reads them back through the same helper, so
// the two cannot drift apart: 6 gives "o6.jpg".
std::string orientation_file(int o) { return std::string(1, 'o').append(std::to_string(o)).append(".jpg"); }

// Made once for the suite; a name maps to its file, or is missing when a tool is absent.
class Fixtures : public ::testing::Test {
protected:
    // The order matters. dir_ comes first because f() goes through it, the tool flags come before
    // the steps they guard, and make_motion_photo() runs after make_videos() because it appends
    // bare.mp4 to a photo. The zero and garbage files need no tool, so their rows run on every
    // machine.
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        have_images_ = tool_available("convert") && tool_available("exiftool");
        have_ffmpeg_ = tool_available("ffmpeg");
        // The HEIC fixture is encoded from a JPEG that convert draws and exiftool tags, so
        // heif-enc alone is not enough.
        have_heif_ = have_images_ && tool_available("heif-enc");
        if (have_images_) make_images();
        if (have_ffmpeg_) make_videos();
        if (have_images_ && have_ffmpeg_) make_motion_photo();
        write_all(f("zero.jpg"), {});
        std::vector<std::uint8_t> garbage(3000);
        // A fixed start value and unsigned arithmetic that wraps at 32 bits give the same bytes on
        // each run, the first being 0xDC.
        std::uint32_t x = 12345;
        for (auto& b : garbage) b = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 16);
        // The same bytes go under both names, so only the kind differs: as a photo the read
        // succeeds with no fields, as a video it must fail.
        write_all(f("garbage.jpg"), garbage);
        write_all(f("garbage.mp4"), garbage);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    // Valid only between suite setup and teardown, while dir_ is set.
    static std::string f(const std::string& name) { return dir_->file(name); }

    // Options go first, then the tags, then the file. -overwrite_original edits the file in place
    // and leaves no backup copy beside it. A tag given as "-Tag<=path" takes its value from that
    // file's bytes.
    static bool exif(const std::string& file, std::vector<std::string> tags) {
        std::vector<std::string> args = {"exiftool", "-q", "-q", "-overwrite_original"};
        args.insert(args.end(), tags.begin(), tags.end());
        args.push_back(file);
        return run_tool(args);
    }

    static void make_images() {
        run_tool({"convert", "-size", "16x12", "xc:green", f("thumb.jpg")});
        // thumb.jpg has to exist before this photo is tagged, since its bytes are loaded into the
        // EXIF thumbnail. Degrees, minutes and seconds are given here, so 35 40 0 comes back as 35
        // + 40/60.
        run_tool({"convert", "-size", "64x48", "gradient:red-blue", f("full.jpg")});
        exif(f("full.jpg"), {"-Make=Canon", "-Model=Canon EOS R5", "-DateTimeOriginal=2021:05:06 07:08:09",
                             "-OffsetTimeOriginal=+09:00", "-GPSLatitude=35 40 0", "-GPSLatitudeRef=N",
                             "-GPSLongitude=139 45 0", "-GPSLongitudeRef=E", "-FNumber=2.8", "-EXIF:Flash#=16",
                             "-ThumbnailImage<=" + f("thumb.jpg")});
        run_tool({"convert", "-size", "64x48", "gradient:red-blue", "-strip", f("noexif.jpg")});
        for (int o = 1; o <= 8; ++o) {
            const std::string name = f(orientation_file(o));
            run_tool({"convert", "-size", "40x30", "xc:blue", name});
            exif(name, {"-Orientation#=" + std::to_string(o)});
        }
        // Stored as 80x60 with orientation 8, a quarter turn, so the expected size is 60x80. The S
        // reference turns latitude 10.5 into -10.5.
        run_tool({"convert", "-size", "80x60", "gradient:red-blue", f("exif.png")});
        exif(f("exif.png"), {"-Model=PNG Cam", "-DateTimeOriginal=2020:01:02 03:04:05", "-OffsetTimeOriginal=-05:30",
                             "-GPSLatitude=10.5", "-GPSLatitudeRef=S", "-GPSLongitude=20.25", "-GPSLongitudeRef=E",
                             "-Orientation#=8"});
        run_tool({"convert", "-size", "80x60", "gradient:red-blue", f("exif.webp")});
        exif(f("exif.webp"), {"-Model=WebP Cam", "-DateTimeOriginal=2019:02:03 04:05:06", "-OffsetTimeOriginal=+01:00"});
        if (have_heif_) {
            // The tags are written to the JPEG source and heif-enc carries its EXIF into the HEIC.
            // The W reference makes longitude 2.5 come back as -2.5.
            run_tool({"convert", "-size", "96x64", "gradient:red-blue", f("heic-src.jpg")});
            exif(f("heic-src.jpg"), {"-Model=HEIC Cam", "-DateTimeOriginal=2022:03:04 05:06:07",
                                     "-OffsetTimeOriginal=+02:00", "-GPSLatitude=1.5", "-GPSLatitudeRef=N",
                                     "-GPSLongitude=2.5", "-GPSLongitudeRef=W"});
            run_tool({"heif-enc", "-q", "50", f("heic-src.jpg"), "-o", f("exif.heic")});
        }
        auto full = read_all(f("full.jpg"));
        // Cut halfway into the scan data: the headers stay whole.
        std::size_t sos = 0;
        // The last FF DA is kept, not the first: the embedded thumbnail is a JPEG with a scan
        // marker of its own, and cutting there would lose the main image's headers.
        for (std::size_t i = 0; i + 1 < full.size(); ++i)
            if (full[i] == 0xFF && full[i + 1] == 0xDA) sos = i;
        // With the marker at 1000 in a file of 1600 bytes, the cut falls at 1300.
        const std::size_t cut = sos + (full.size() - sos) / 2;
        write_all(f("truncated.jpg"), std::vector<std::uint8_t>(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut)));
        // Forty bytes end before the header that holds the picture size, so the read must fail
        // with an error that starts with "image size". The source must be at least 40 bytes long
        // for this range to be valid.
        write_all(f("cut-in-exif.jpg"), std::vector<std::uint8_t>(full.begin(), full.begin() + 40));
    }

    static void make_videos() {
        // Two seconds of a 160x120 picture: this is where the 2000 ms and the size in the
        // expectations come from. No output name is given yet, so each call must add its options
        // and then the file, last.
        const std::vector<std::string> src = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                              "testsrc=size=160x120:rate=10", "-t", "2", "-c:v", "mpeg4"};
        auto with = [&](std::vector<std::string> extra) {
            std::vector<std::string> a = src;
            a.insert(a.end(), extra.begin(), extra.end());
            return run_tool(a);
        };
        // use_metadata_tags lets the muxer store these free-form keys. Both dates name the same
        // instant, 07:08:09 at +09:00 being 22:08:09 UTC the day before. The expected offset of
        // 540 shows that the date with a zone wins over creation_time, which would give 0.
        with({"-movflags", "use_metadata_tags", "-metadata", "com.apple.quicktime.creationdate=2021-05-06T07:08:09+0900",
              "-metadata", "com.apple.quicktime.model=iPhone 12", "-metadata",
              "com.apple.quicktime.location.ISO6709=+35.6586+139.7454+040.000/", "-metadata",
              "creation_time=2021-05-05T22:08:09Z", f("full.mov")});
        // With no creationdate key, the time comes from creation_time, which is UTC, so offset 0
        // is expected. The empty model must give no camera.
        with({"-metadata", "location=-33.8688+151.2093/", "-metadata", "model=", "-metadata",
              "creation_time=2020-01-01T00:00:00Z", f("udta.mov")});
        // Neither date nor tags are written, so everything but size and duration must come back
        // empty. The motion photos and the padded clips are also built from this file.
        with({"-fflags", "+bitexact", "-map_metadata", "-1", f("bare.mp4")});
        with({"-metadata", "creation_time=2020-07-08T09:10:11Z", f("dated.mkv")});
        // MPEG-TS headers hold no picture size: it comes from the stream itself (cropped H.264,
        // HEVC, MPEG-2), never from a thumbnail.
        const std::vector<std::string> ts = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                             "testsrc=size=322x242:rate=25", "-t", "1"};
        auto ts_with = [&](std::vector<std::string> extra) {
            std::vector<std::string> a = ts;
            a.insert(a.end(), extra.begin(), extra.end());
            return run_tool(a);
        };
        // 322x242 is not a multiple of 16. H.264 codes whole 16-pixel blocks, 336x256 here, and
        // crops the rest, so a reader that ignored the cropping would report the wrong size.
        ts_with({"-c:v", "libx264", "-pix_fmt", "yuv420p", "-f", "mpegts", f("avc.mts")});
        ts_with({"-c:v", "libx265", "-x265-params", "log-level=error", "-pix_fmt", "yuv420p", "-f", "mpegts",
                 f("hevc.m2ts")});
        ts_with({"-c:v", "mpeg2video", "-f", "mpegts", f("mpeg2.mts")});
    }

    // MicroVideoOffset counts back from the end of the file, so it equals the clip's size and
    // stays right however much the tags lengthen the photo. The photo is read again after tagging,
    // and the clip is appended last.
    static void make_motion_photo() {
        auto video = read_all(f("bare.mp4"));
        run_tool({"convert", "-size", "64x48", "gradient:red-blue", f("motion.jpg")});
        exif(f("motion.jpg"), {"-DateTimeOriginal=2023:01:02 03:04:05", "-XMP-GCamera:MicroVideo=1",
                               "-XMP-GCamera:MicroVideoOffset=" + std::to_string(video.size())});
        auto photo = read_all(f("motion.jpg"));
        photo.insert(photo.end(), video.begin(), video.end());
        write_all(f("motion.jpg"), photo);
    }

    // Static because the suite hooks are static and googletest builds a new fixture object for
    // each test.
    static TempDir* dir_;
    static bool have_images_, have_ffmpeg_, have_heif_;
};

TempDir* Fixtures::dir_ = nullptr;
bool Fixtures::have_images_ = false, Fixtures::have_ffmpeg_ = false, Fixtures::have_heif_ = false;

// `both` means the image tools and ffmpeg; it does not ask for heif-enc.
enum class Needs { nothing, images, ffmpeg, heif, both };

// The table fills these by position, so a new field belongs at the end or every row shifts. An
// empty optional means the reader must report no value, not that the field goes unchecked. When
// `error` is set, the fields after it are not looked at.
struct Expect {
    const char* file;
    Needs needs;
    MediaKind kind;
    std::optional<std::string> error;  // the read fails with this text (prefix)
    // The size as shown, after the orientation is applied.
    std::uint32_t width = 0, height = 0;
    // Milliseconds of the local clock time counted as if it were UTC, with no shift by the offset:
    // 03:04:05 on 2 January 2020 at -05:30 is 1577934245000.
    std::optional<std::int64_t> taken_at = std::nullopt;
    // Minutes east of UTC: +02:00 is 120 and -05:30 is -330.
    std::optional<std::int32_t> tz = std::nullopt;
    std::optional<std::string> camera = std::nullopt;
    std::optional<GpsPosition> gps = std::nullopt;
    std::optional<std::int64_t> duration_ms = std::nullopt;
    std::uint16_t orientation = 1;
    bool embedded_jpeg = false;
};

TEST_F(Fixtures, EachFormatGivesItsFieldsOrItsFailure) {
    // zero.jpg and garbage.jpg expect success with size 0x0: a photo without a readable header is
    // not an error, while cut-in-exif.jpg is.
    const Expect table[] = {
        {"full.jpg", Needs::images, MediaKind::photo, {}, 64, 48, 1620284889000, {}, "Canon EOS R5",
         GpsPosition{35 + 40.0 / 60, 139.75}, {}, 1, true},
        {"noexif.jpg", Needs::images, MediaKind::photo, {}, 64, 48},
        {"exif.png", Needs::images, MediaKind::photo, {}, 60, 80, 1577934245000, -330, "PNG Cam",
         GpsPosition{-10.5, 20.25}, {}, 8},
        {"exif.webp", Needs::images, MediaKind::photo, {}, 80, 60, 1549166706000, 60, "WebP Cam"},
        {"exif.heic", Needs::heif, MediaKind::photo, {}, 96, 64, 1646370367000, 120, "HEIC Cam", GpsPosition{1.5, -2.5}},
        {"full.mov", Needs::ffmpeg, MediaKind::video, {}, 160, 120, 1620284889000, 540, "iPhone 12",
         GpsPosition{35.6586, 139.7454}, 2000},
        {"udta.mov", Needs::ffmpeg, MediaKind::video, {}, 160, 120, 1577836800000, 0, {}, GpsPosition{-33.8688, 151.2093},
         2000},
        {"bare.mp4", Needs::ffmpeg, MediaKind::video, {}, 160, 120, {}, {}, {}, {}, 2000},
        {"dated.mkv", Needs::ffmpeg, MediaKind::video, {}, 160, 120, 1594199411000, 0, {}, {}, 2000},
        {"avc.mts", Needs::ffmpeg, MediaKind::video, {}, 322, 242},  // the header gives no duration either
        {"hevc.m2ts", Needs::ffmpeg, MediaKind::video, {}, 322, 242},  // the header gives no duration either
        {"mpeg2.mts", Needs::ffmpeg, MediaKind::video, {}, 322, 242},  // the header gives no duration either
        {"motion.jpg", Needs::both, MediaKind::photo, {}, 64, 48, 1672628645000},
        {"truncated.jpg", Needs::images, MediaKind::photo, {}, 64, 48, 1620284889000, {}, "Canon EOS R5",
         GpsPosition{35 + 40.0 / 60, 139.75}, {}, 1, true},
        {"cut-in-exif.jpg", Needs::images, MediaKind::photo, "image size"},
        {"zero.jpg", Needs::nothing, MediaKind::photo, {}},
        {"garbage.jpg", Needs::nothing, MediaKind::photo, {}},
        {"garbage.mp4", Needs::nothing, MediaKind::video, "not a recognised video container"},
    };
    for (const auto& e : table) {
        SCOPED_TRACE(e.file);
        // A row whose tools are absent is passed over, so the other formats are still checked.
        const bool present = e.needs == Needs::nothing || (e.needs == Needs::images && have_images_) ||
                             (e.needs == Needs::ffmpeg && have_ffmpeg_) || (e.needs == Needs::heif && have_heif_) ||
                             (e.needs == Needs::both && have_images_ && have_ffmpeg_);
        if (!present) continue;
        // The extension must lead to the same kind that is passed to the reader below.
        EXPECT_EQ(media_kind_by_extension(e.file), e.kind);
        auto m = read_media_metadata(f(e.file), e.kind == MediaKind::video);
        if (e.error) {
            ASSERT_FALSE(m.ok());
            // Searching backwards from position 0 can match only at the start, so this checks a
            // prefix and leaves the rest of the message free.
            EXPECT_EQ(m.error().rfind(*e.error, 0), 0u) << m.error();
            continue;
        }
        ASSERT_TRUE(m.ok()) << m.error();
        EXPECT_EQ(m->width, e.width);
        EXPECT_EQ(m->height, e.height);
        EXPECT_EQ(m->taken_at, e.taken_at);
        EXPECT_EQ(m->tz_offset_min, e.tz);
        EXPECT_EQ(m->camera, e.camera);
        EXPECT_EQ(m->duration_ms, e.duration_ms);
        EXPECT_EQ(m->orientation, e.orientation);
        EXPECT_EQ(m->embedded_jpeg.has_value(), e.embedded_jpeg);
        // An assertion, not an expectation, because the lines below dereference both positions.
        ASSERT_EQ(m->gps.has_value(), e.gps.has_value());
        if (e.gps) {
            // The files hold positions as fractions or decimal text, so an exact comparison of
            // doubles could fail on rounding.
            EXPECT_NEAR(m->gps->lat, e.gps->lat, 1e-6);
            EXPECT_NEAR(m->gps->lon, e.gps->lon, 1e-6);
        }
    }
    // The skip comes after the loop: a partial run still checks what it can, and then reports that
    // it was partial.
    if (!have_images_ || !have_ffmpeg_ || !have_heif_) GTEST_SKIP() << "some fixture tools are missing";
}

TEST_F(Fixtures, RotatedOrientationsSwapTheSize) {
    if (!have_images_) GTEST_SKIP() << "convert or exiftool missing";
    for (int o = 1; o <= 8; ++o) {
        auto m = read_media_metadata(f(orientation_file(o)), false);
        ASSERT_TRUE(m.ok());
        EXPECT_EQ(m->orientation, o);
        // Orientations 5 to 8 include a quarter turn, so the stored 40x30 becomes 30x40; 1 to 4
        // only mirror or turn by 180 degrees and keep it.
        EXPECT_EQ(m->width, o >= 5 ? 30u : 40u) << o;
        EXPECT_EQ(m->height, o >= 5 ? 40u : 30u) << o;
    }
}

TEST_F(Fixtures, MotionPhotoVideoIsReadAsVideo) {
    if (!have_images_ || !have_ffmpeg_) GTEST_SKIP() << "fixture tools missing";
    // The photo part is 64x48, so a size of 160x120 proves that the values come from the appended
    // clip.
    auto m = read_video_metadata(f("motion.jpg"));
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(m->duration_ms, 2000);
    EXPECT_EQ(m->width, 160u);
    EXPECT_EQ(m->height, 120u);
    // A plain JPEG announces no video.
    EXPECT_FALSE(read_video_metadata(f("noexif.jpg")).ok());
}

TEST_F(Fixtures, CameraRowsOfARealFile) {
    if (!have_images_) GTEST_SKIP() << "convert or exiftool missing";
    // The order of the rows is checked too. Flash 16 has its lowest bit, the one for a fired
    // flash, clear, hence "No". The date and position in the same file give no rows.
    auto rows = read_camera_info(f("full.jpg"), "en");
    std::vector<CameraInfoRow> expected = {
        {"Make", "Canon"}, {"Model", "Canon EOS R5"}, {"Aperture", "f/2.8"}, {"Flash", "No"}};
    EXPECT_EQ(rows, expected);
    if (have_heif_) {
        EXPECT_EQ(read_camera_info(f("exif.heic"), "en").size(), 1u);  // the HEIF Exif item
    }
    EXPECT_TRUE(read_camera_info(f("bare.mp4"), "en").empty());
}

// Camera fields padded with NULs to a fixed length, as many cameras write them (exiftool
// keeps such a value whole when it reads it from a file): the stored camera is the model's
// text alone, for a photo, a motion photo and the model atoms of MP4 and QuickTime clips.
TEST_F(Fixtures, PaddedModelsAreStoredAsTheModelAlone) {
    if (!have_images_ || !have_ffmpeg_) GTEST_SKIP() << "fixture tools missing";
    const std::string padded = f("padded-model.bin");
    std::vector<std::uint8_t> model = {'C', 'a', 'n', 'o', 'n', ' ', 'E', 'O', 'S', ' ', 'R', '5'};
    // Twelve characters and twenty NULs. The value goes through a file because a command-line
    // argument ends at its first NUL.
    model.resize(32, 0);
    write_all(padded, model);

    run_tool({"convert", "-size", "64x48", "gradient:red-blue", f("padded.jpg")});
    ASSERT_TRUE(exif(f("padded.jpg"), {"-Model<=" + padded}));
    auto video = read_all(f("bare.mp4"));
    run_tool({"convert", "-size", "64x48", "gradient:red-blue", f("padded-motion.jpg")});
    ASSERT_TRUE(exif(f("padded-motion.jpg"), {"-Model<=" + padded, "-XMP-GCamera:MicroVideo=1",
                                              "-XMP-GCamera:MicroVideoOffset=" + std::to_string(video.size())}));
    auto motion = read_all(f("padded-motion.jpg"));
    motion.insert(motion.end(), video.begin(), video.end());
    write_all(f("padded-motion.jpg"), motion);
    // exiftool edits in place, so a copy is tagged and bare.mp4 stays untagged for the other
    // tests, whatever order they run in.
    std::filesystem::copy_file(f("bare.mp4"), f("padded-keys.mp4"));
    ASSERT_TRUE(exif(f("padded-keys.mp4"), {"-Keys:Model<=" + padded}));
    ASSERT_TRUE(run_tool({"ffmpeg", "-v", "error", "-y", "-i", f("bare.mp4"), "-c", "copy", f("padded-udta.mov")}));
    ASSERT_TRUE(exif(f("padded-udta.mov"), {"-UserData:Model<=" + padded}));
    // The one model here without padding: ffmpeg writes it, so the plain form must give the same
    // camera.
    ASSERT_TRUE(run_tool({"ffmpeg", "-v", "error", "-y", "-i", f("bare.mp4"), "-c", "copy", "-metadata",
                          "model=Canon EOS R5", f("ffmpeg-model.mov")}));

    for (const char* name : {"padded.jpg", "padded-motion.jpg", "padded-keys.mp4", "padded-udta.mov", "ffmpeg-model.mov"}) {
        auto m = read_media_metadata(f(name), media_kind_by_extension(name) == MediaKind::video);
        ASSERT_TRUE(m.ok()) << name << ": " << m.error();
        // String equality counts length, so a value with its NULs still attached would fail
        // although it prints the same.
        EXPECT_EQ(m->camera, std::optional<std::string>("Canon EOS R5")) << name;
    }
    const auto rows = read_camera_info(f("padded.jpg"), "en");
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front().label, "Model");
    EXPECT_EQ(rows.front().value, "Canon EOS R5");
}

// A length counts only if it leaves room for the photo: 2000 of 5000 is accepted, while 0 and the
// full 5000 are refused. A number too large for 64 bits must give nothing, not a wrapped value.
// With several container items, the length comes from the MotionPhoto item (3000), not from the
// primary image (0).
TEST(MotionPhotoXmp, AnnouncedLengths) {
    struct Case {
        const char* xmp;
        std::uint64_t file_size;
        std::optional<std::uint64_t> length;
    } cases[] = {
        {R"(<x GCamera:MicroVideo="1" GCamera:MicroVideoOffset="2000"/>)", 5000, 2000},
        {R"(<GCamera:MicroVideoOffset>1500</GCamera:MicroVideoOffset>)", 5000, 1500},
        {R"(<Container:Item Item:Mime="image/jpeg" Item:Semantic="Primary" Item:Length="0"/>
            <Container:Item Item:Mime="video/mp4" Item:Semantic="MotionPhoto" Item:Length="3000" Item:Padding="0"/>)",
         5000, 3000},
        {R"(<x GCamera:MicroVideoOffset="5000"/>)", 5000, std::nullopt},
        {R"(<x GCamera:MicroVideoOffset="0"/>)", 5000, std::nullopt},
        {R"(<x GCamera:MicroVideoOffset="99999999999999999999999"/>)", 5000, std::nullopt},
        {R"(<x Item:Semantic="MotionPhoto"/>)", 5000, std::nullopt},
        {"", 5000, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(motion_photo_video_length(c.xmp, c.file_size), c.length) << c.xmp;
}

}  // namespace
}  // namespace kestil::media
