// The thumbnail and render roads over whole files: which road a file takes, the outcome and failure
// class it ends in, EXIF orientation end to end, and the frame source seam.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include <mutex>
#include <string>
#include <vector>

#include "common/i18n.h"
#include "media/imaging/camera_raw.h"
#include "media/imaging/file_read.h"
#include "media/imaging/jpeg_turbo.h"
#include "media/imaging/render_media.h"
#include "media/imaging/thumbnail_build.h"
#include "tests/support/dng_writer.h"
#include "tests/support/image_fixtures.h"

namespace kestil::imaging {
namespace {

using namespace testing;
using Kind = ThumbnailOutcome::Kind;

// A frame grabber that records its calls and answers with a fixed PNG, or fails: by default as
// ffmpeg that ran and took no frame.
class FakeFrameSource : public FrameSource {
public:
    // An empty `frame` makes a grab fail with `failure`. The flag in `failure` separates two
    // outcomes: with true the file is expected to end as Failed, with false as NoThumbnail.
    FakeFrameSource(bool located, std::vector<std::uint8_t> frame,
                    FrameGrabError failure = {"ffmpeg failed: no frame", true})
        : located_(located), frame_(std::move(frame)), failure_(std::move(failure)) {}
    bool located() const override { return located_; }
    // The path and the cancel flag are ignored, so this fake answers alike for any file and cannot
    // be interrupted. What it does keep is how the caller asked for the frame.
    FrameResult grab_video_frame(std::string_view, std::string_view stream, std::string_view prefix,
                                 std::uint32_t box, const CancelFlag*) const override {
        std::lock_guard lock(mutex_);
        // A grab of stream "0:v:0" with prefix "thumbnail=10," and box 256 is kept as
        // "0:v:0|thumbnail=10,|256". The path is left out, so grabs of different files give equal
        // entries and can be compared as a repeated string.
        calls_.push_back(std::string(stream) + "|" + std::string(prefix) + "|" + std::to_string(box));
        if (frame_.empty()) return err(failure_);
        return frame_;
    }
    // Returns a copy taken under the lock, so the caller can compare it while further grabs are
    // being recorded.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    bool located_;
    std::vector<std::uint8_t> frame_;
    FrameGrabError failure_;
    // Both this and the call list are mutable because the interface declares the grab const, yet
    // recording a call changes them.
    mutable std::mutex mutex_;
    mutable std::vector<std::string> calls_;
};

// The frame source is set through a free function and outlives a single test, so it is cleared
// after each one. Tests that expect NoThumbnail for a video depend on starting with no source
// installed.
class ThumbnailRoads : public ::testing::Test {
protected:
    void TearDown() override { set_frame_source(nullptr); }
};

std::vector<std::uint8_t> text_bytes(std::string_view text) { return {text.begin(), text.end()}; }

// An ftyp box of 24 bytes with the given major and compatible brands, then zeros.
std::vector<std::uint8_t> iso_head(std::string_view major, std::string_view compatible) {
    // The box takes 8 bytes of size and type, 4 of major brand, 4 zero bytes and 8 of compatible
    // brands: 24, or 0x18, the size written in its first four bytes. The major brand must
    // therefore have four characters and the compatible list eight, that is two brands.
    std::vector<std::uint8_t> out(400, 0);
    // The explicit length of 8 is needed because the literal starts with NUL bytes; without it the
    // string would end up empty. The literal is split before "ftyp" because the hex escape would
    // otherwise take the f as another digit.
    const std::string box = std::string("\0\0\0\x18" "ftyp", 8) + std::string(major) + std::string(4, '\0') +
                            std::string(compatible);
    std::copy(box.begin(), box.end(), out.begin());
    return out;
}
std::vector<std::uint8_t> mp4_head() { return iso_head("isom", "isommp41"); }
// Brands are four characters wide, so the space in "crx " counts: the compatible list reads as
// "crx " followed by "isom".
std::vector<std::uint8_t> cr3_head() { return iso_head("crx ", "crx isom"); }

// The name supplies the extension and the bytes supply the content, so a case can set one against
// the other. `failure` is None in every case that does not end as Failed.
struct RoadCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    Kind kind;
    ThumbnailErrorClass failure;
};

TEST_F(ThumbnailRoads, OutcomesByContentAndName) {
    auto jpeg = read_bytes(convert_fixture("road.jpg", "-size 64x64 plasma:fractal -seed 3 -quality 90"));
    auto cut_jpeg = jpeg;
    // The whole JPEG serves as good.jpg and its first half as broken.jpg, so the two cases differ
    // only in the missing tail.
    cut_jpeg.resize(jpeg.size() / 2);
    auto cut_heic = read_bytes(make_fixture("road-cut.heic", "heif-enc -o {out} '" + convert_fixture("road-cut-heic.png", kQuad, "PNG24:") + "'"));
    // The multiplication comes first, so the integer division keeps two thirds: 900 bytes become
    // 600. Written as 2 / 3 first, it would give zero.
    cut_heic.resize(cut_heic.size() * 2 / 3);
    // Several rows work as pairs. The same plain words give NoThumbnail as notes.jpg but Failed as
    // notes.heic, because there the name promises a HEIF file. In camera.jpg the content decides
    // against the name. Empty files give NoThumbnail under each of the three names tried.
    const RoadCase cases[] = {
        {"empty.jpg", {}, Kind::NoThumbnail, ThumbnailErrorClass::None},
        {"page.jpg", text_bytes("<!DOCTYPE html><html><body>404</body></html>"), Kind::Failed, ThumbnailErrorClass::Markup},
        {"archive.jpg", {0x50, 0x4B, 0x03, 0x04, 20, 0, 0, 0, 8, 0}, Kind::Failed, ThumbnailErrorClass::NotAnImage},
        {"notes.jpg", text_bytes("just some words, no markup at all"), Kind::NoThumbnail, ThumbnailErrorClass::None},
        {"broken.jpg", cut_jpeg, Kind::Failed, ThumbnailErrorClass::Undecodable},
        // No decoder here reads a TIFF: recorded, so that it is not tried again until it changes.
        {"scan.tif", read_bytes(convert_fixture("road.tif", "-size 8x8 xc:red")), Kind::Failed, ThumbnailErrorClass::Undecodable},
        {"tiff.jpg", read_bytes(convert_fixture("road-named.tif", "-size 8x8 xc:red")), Kind::Failed, ThumbnailErrorClass::Undecodable},
        // A RAW or HEIF file its decoder cannot read is recorded like a TIFF, whatever its content.
        {"photo.nef", read_bytes(convert_fixture("road-nef.tif", "-size 8x8 xc:red")), Kind::Failed, ThumbnailErrorClass::Undecodable},
        {"notes.nef", text_bytes("not a raw file at all"), Kind::Failed, ThumbnailErrorClass::Undecodable},
        {"camera.jpg", cr3_head(), Kind::Failed, ThumbnailErrorClass::Undecodable},
        {"header-only.heic", iso_head("heic", "mif1heic"), Kind::Failed, ThumbnailErrorClass::Undecodable},
        {"cut.heic", cut_heic, Kind::Failed, ThumbnailErrorClass::Undecodable},
        {"notes.heic", text_bytes("just some words, no markup at all"), Kind::Failed, ThumbnailErrorClass::Undecodable},
        {"empty.heic", {}, Kind::NoThumbnail, ThumbnailErrorClass::None},
        {"empty.nef", {}, Kind::NoThumbnail, ThumbnailErrorClass::None},
        {"clip.mp4", text_bytes("not a head anyone knows"), Kind::NoThumbnail, ThumbnailErrorClass::None},
        {"good.jpg", jpeg, Kind::Built, ThumbnailErrorClass::None},
    };
    for (const auto& c : cases) {
        // The prefix goes in front, so the extension that helps to pick the road survives:
        // page.jpg becomes case-page.jpg.
        const std::string path = write_fixture_bytes(std::string("case-") + c.name, c.bytes);
        const ThumbnailOutcome out = build_thumbnail(path, media::ReadClass::background, nullptr);
        EXPECT_EQ(out.kind, c.kind) << c.name;
        EXPECT_EQ(out.failure, c.failure) << c.name;
    }
}

// A sparse file of `size` zero bytes: its size costs no disk.
std::string sparse_fixture(const std::string& name, std::uint64_t size) {
    const std::string path = write_fixture_bytes(name, {});
    // The file is created empty and then extended, which leaves a hole that reads as zeros.
    // ADD_FAILURE is used because the ASSERT macros return without a value and cannot stand in a
    // function that returns a string.
    if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0) ADD_FAILURE() << "truncate " << path;
    return path;
}

// Files above the decoders' limit are failures of the file as it is, recorded without reading it
// into memory; a video is not read whole and goes its own road.
TEST_F(ThumbnailRoads, FilesTooLargeToReadWholeAreRecordedFailures) {
    // The ull suffix matters: 2 << 30 is 2,147,483,648, one more than a 32-bit int can hold.
    constexpr std::uint64_t kTwoGiB = 2ull << 30;
    // The PNG is one byte over the limit and so pins the boundary itself, while the 2 GiB files
    // show that the name's format makes no difference.
    for (const auto& [name, size] : std::vector<std::pair<std::string, std::uint64_t>>{
             {"huge.jpg", kTwoGiB}, {"just-over.png", kMaxWholeFileBytes + 1}, {"huge.heic", kTwoGiB},
             {"huge.nef", kTwoGiB}}) {
        const std::string path = sparse_fixture(name, size);
        const ThumbnailOutcome out = build_thumbnail(path, media::ReadClass::background, nullptr);
        EXPECT_EQ(out.kind, Kind::Failed) << name;
        EXPECT_EQ(out.failure, ThumbnailErrorClass::Undecodable) << name;
        std::filesystem::remove(path);
    }
    // No frame source is installed here, so the video road ends in NoThumbnail. A Failed outcome
    // would mean that the size limit for whole files had been applied to a video.
    const std::string clip = sparse_fixture("huge.mp4", kTwoGiB);
    EXPECT_EQ(build_thumbnail(clip, media::ReadClass::background, nullptr).kind, Kind::NoThumbnail);
    std::filesystem::remove(clip);
}

TEST_F(ThumbnailRoads, VideoContentUnderAPictureNameDependsOnTheFrameSource) {
    // The three files reach the frame source for different reasons: the first by its content
    // despite a picture's name, the second by both, the third by its name alone, since its bytes
    // are not recognised.
    const std::string movie = write_fixture_bytes("movie.jpg", mp4_head());
    const std::string clip = write_fixture_bytes("clip.mp4", mp4_head());
    const std::string garbage = write_fixture_bytes("garbage.avi", text_bytes("not a head anyone knows"));

    // No frame source: nothing recorded.
    EXPECT_EQ(build_thumbnail(movie, media::ReadClass::background, nullptr).kind, Kind::NoThumbnail);
    EXPECT_EQ(build_thumbnail(clip, media::ReadClass::background, nullptr).kind, Kind::NoThumbnail);

    // A located source that takes no frame: recorded, under a picture's name or a video's alike,
    // so that the file is neither tried nor announced again until it changes.
    auto failing = std::make_shared<FakeFrameSource>(true, std::vector<std::uint8_t>{});
    // The test keeps its own shared pointer, so the recorded calls can still be read after the
    // source has been handed over.
    set_frame_source(failing);
    for (const auto& path : {movie, clip, garbage}) {
        const ThumbnailOutcome failed = build_thumbnail(path, media::ReadClass::background, nullptr);
        EXPECT_EQ(failed.kind, Kind::Failed) << path;
        EXPECT_EQ(failed.failure, ThumbnailErrorClass::NotAnImage) << path;
    }
    // One entry per file, so a failed grab is not repeated within a build. The entries are equal
    // because the fake does not record paths.
    EXPECT_EQ(failing->calls(), std::vector<std::string>(3, "0:v:0|thumbnail=10,|256"));

    // A grab that found the program but could not start it, or did not end in time, says nothing
    // of the file: tried again at the next pass, nothing recorded.
    for (const char* why : {"No such file or directory (os error 2)", "ffmpeg timed out after 180 seconds"}) {
        // Only the false flag sets these failures apart from the default one. Two unlike messages
        // are tried to show that the flag decides and not the wording.
        set_frame_source(std::make_shared<FakeFrameSource>(true, std::vector<std::uint8_t>{}, FrameGrabError{why, false}));
        for (const auto& path : {movie, clip, garbage})
            EXPECT_EQ(build_thumbnail(path, media::ReadClass::background, nullptr).kind, Kind::NoThumbnail) << why << " " << path;
    }

    // A frame: built from it, upright as given.
    auto working = std::make_shared<FakeFrameSource>(true, read_bytes(convert_fixture("frame.png", "-size 320x180 xc:blue")));
    // The frame of 320x180 has to fit a box of 256: the factor is 256 / 320 = 0.8, which gives
    // 256x144.
    set_frame_source(working);
    const ThumbnailOutcome built = build_thumbnail(movie, media::ReadClass::background, nullptr);
    ASSERT_EQ(built.kind, Kind::Built);
    EXPECT_EQ(built.image.width, 256u);
    EXPECT_EQ(built.image.height, 144u);
    // The colour is packed as 0xRRGGBB. A frame of one flat blue must average to exactly that
    // blue, so no tolerance is given.
    EXPECT_EQ(built.image.color, 0x0000FFu);
}

TEST_F(ThumbnailRoads, ACancelledJobBuildsNothing) {
    const std::string path = convert_fixture("cancel.png", "-size 32x32 xc:red");
    // A flag that is not zero means cancelled. The same file is built again after the flag is
    // cleared, which shows that the flag caused the first result and that the cancelled attempt
    // left nothing behind to block a later one.
    CancelFlag cancel{1};
    EXPECT_EQ(build_thumbnail(path, media::ReadClass::background, &cancel).kind, Kind::NoThumbnail);
    cancel = 0;
    EXPECT_EQ(build_thumbnail(path, media::ReadClass::background, &cancel).kind, Kind::Built);
}

TEST_F(ThumbnailRoads, PicturesOfEveryFormatAreBuilt) {
    const std::string heic = make_fixture("road.heic", "heif-enc -o {out} '" + convert_fixture("road-heic.png", kQuad, "PNG24:") + "'");
    for (const std::string& path : {convert_fixture("road.png", kQuad), convert_fixture("road.gif", kQuad),
                                    convert_fixture("road.webp", kQuad), convert_fixture("road.bmp", kQuad),
                                    convert_fixture("road.psd", kQuad + " -type TrueColor -depth 8"), heic}) {
        const ThumbnailOutcome out = build_thumbnail(path, media::ReadClass::interactive, nullptr);
        ASSERT_EQ(out.kind, Kind::Built) << path;
        // The quadrant picture is 64x48, smaller than the thumbnail box of 256, and must keep its
        // size instead of being enlarged.
        EXPECT_EQ(out.image.width, 64u) << path;
        EXPECT_EQ(out.image.height, 48u) << path;
        // A quarter each of red, green, blue and white.
        EXPECT_NEAR(int(out.image.color >> 16), 127, 6) << path;
        // Each channel is full in two quadrants, its own colour and white, so its mean is (255 +
        // 255) / 4 = 127.5. The tolerance of 6 leaves room for rounding and lossy encoding.
        EXPECT_NEAR(int((out.image.color >> 8) & 0xFF), 127, 6) << path;
        EXPECT_NEAR(int(out.image.color & 0xFF), 127, 6) << path;
    }
}

// The corners of the quadrant picture once it is turned upright by each orientation.
struct Corners {
    int orientation;
    Rgb tl, tr, bl, br;
};
// Orientation 1 is the picture as stored. Orientation 6 needs a quarter turn clockwise: the stored
// bottom-left blue moves to the top left and the stored top-left red to the top right, hence blue,
// red, white, green.
const Corners kUpright[] = {
    {1, kRed, kGreen, kBlue, kWhite}, {2, kGreen, kRed, kWhite, kBlue}, {3, kWhite, kBlue, kGreen, kRed},
    {4, kBlue, kWhite, kRed, kGreen}, {5, kRed, kBlue, kGreen, kWhite}, {6, kBlue, kRed, kWhite, kGreen},
    {7, kWhite, kGreen, kBlue, kRed}, {8, kGreen, kWhite, kRed, kBlue},
};

void expect_corners(const RgbImage& image, const Corners& c, const std::string& what) {
    // Samples lie three pixels in from each edge, away from the outermost pixels: for a width of
    // 48 these are columns 3 and 44. The image must be at least 4 pixels on each side, or the
    // unsigned subtraction wraps around.
    const std::uint32_t r = image.width - 4, b = image.height - 4;
    EXPECT_TRUE(near(pixel(image, 3, 3), c.tl, 40)) << what << " top-left " << describe(pixel(image, 3, 3));
    EXPECT_TRUE(near(pixel(image, r, 3), c.tr, 40)) << what << " top-right " << describe(pixel(image, r, 3));
    EXPECT_TRUE(near(pixel(image, 3, b), c.bl, 40)) << what << " bottom-left " << describe(pixel(image, 3, b));
    EXPECT_TRUE(near(pixel(image, r, b), c.br, 40)) << what << " bottom-right " << describe(pixel(image, r, b));
}

TEST_F(ThumbnailRoads, EveryExifOrientationEndsUpright) {
    const std::string plain = convert_fixture("orient.jpg", kQuad + " -quality 95");
    for (const Corners& c : kUpright) {
        // All eight files hold the same stored picture and differ in the orientation tag, so a
        // difference in the result comes from how the tag is handled.
        const std::string path = with_orientation("orient-" + std::to_string(c.orientation) + ".jpg", plain, c.orientation);
        const ThumbnailOutcome out = build_thumbnail(path, media::ReadClass::background, nullptr);
        ASSERT_EQ(out.kind, Kind::Built) << c.orientation;
        // Orientations 5 to 8 include a quarter turn and swap the sides, so 64x48 becomes 48x64.
        const bool turned = c.orientation >= 5;
        EXPECT_EQ(out.image.width, turned ? 48u : 64u) << c.orientation;
        EXPECT_EQ(out.image.height, turned ? 64u : 48u) << c.orientation;
        auto thumb = decode_jpeg_turbo(out.image.jpeg, 1u << 20);
        ASSERT_TRUE(thumb);
        // The size alone cannot tell orientations 1 to 4 apart, nor 5 to 8, so the encoded
        // thumbnail is decoded and its corners are compared.
        expect_corners(*thumb, c, "thumbnail " + std::to_string(c.orientation));

        // The render road is checked against the same corners, so both roads must agree on each
        // orientation. The limit of 4096 is far above the picture's sides and does not shrink it.
        auto rendered = render_media_jpeg(path, 4096, media::ReadClass::interactive);
        ASSERT_TRUE(rendered) << rendered.error().text();
        auto picture = decode_jpeg_turbo(*rendered, 1u << 20);
        ASSERT_TRUE(picture);
        expect_corners(*picture, c, "render " + std::to_string(c.orientation));
    }
}

TEST_F(ThumbnailRoads, RenderRefusalsCarryTheirTexts) {
    const std::string page = write_fixture_bytes("render-page.jpg", text_bytes("<html><body>x</body></html>"));
    const std::string empty = write_fixture_bytes("render-empty.jpg", {});
    const std::string png = convert_fixture("render.png", "-size 8x8 xc:red");
    // These values lie just outside the accepted range: 4096 itself is accepted in the orientation
    // test above.
    for (std::uint32_t bad : {0u, 4097u}) {
        auto out = render_media_jpeg(png, bad, media::ReadClass::interactive);
        ASSERT_FALSE(out);
        // The expected text is looked up through the same translation key, so the check does not
        // depend on the wording of one language.
        EXPECT_EQ(out.error().text(), i18n::tr("shell.maxSizeInvalid"));
    }
    auto doc = render_media_jpeg(page, 100, media::ReadClass::interactive);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().text(), "non-image document: " + page);
    // The thumbnail road passes over an empty file with NoThumbnail, but a render has to give its
    // caller an answer and returns an error naming the file.
    auto nothing = render_media_jpeg(empty, 100, media::ReadClass::interactive);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().text(), "empty media file: " + empty);
    EXPECT_FALSE(render_media_jpeg(fixture_dir() + "/missing.png", 100, media::ReadClass::interactive));
}

TEST_F(ThumbnailRoads, RenderFitsEachRoadInsideTheLimit) {
    const std::string heic = make_fixture("render.heic", "heif-enc -o {out} '" + convert_fixture("render-heic.png", kQuad, "PNG24:") + "'");
    const std::string clip = write_fixture_bytes("render.mp4", mp4_head());
    auto source = std::make_shared<FakeFrameSource>(true, read_bytes(convert_fixture("render-frame.png", "-size 40x30 xc:blue")));
    set_frame_source(source);
    // Each row gives the limit and then the expected size. The longer side is brought down to the
    // limit and the other follows: 1000x600 at 300 gives 300x180. A limit above the picture, 400
    // for 100x50, leaves it unchanged.
    const struct {
        std::string path;
        std::uint32_t max, width, height;
    } cases[] = {
        {convert_fixture("render-wide.png", "-size 100x50 xc:red"), 40, 40, 20},
        {convert_fixture("render-small.png", "-size 100x50 xc:red"), 400, 100, 50},
        {convert_fixture("render-big.jpg", "-size 1000x600 xc:red"), 300, 300, 180},
        {heic, 32, 32, 24},
        {clip, 40, 40, 30},
    };
    for (const auto& c : cases) {
        auto jpeg = render_media_jpeg(c.path, c.max, media::ReadClass::interactive);
        ASSERT_TRUE(jpeg) << c.path << ": " << jpeg.error().text();
        // Reading the header is enough here, since only the dimensions are compared.
        auto header = read_jpeg_header(*jpeg);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->width, c.width) << c.path;
        EXPECT_EQ(header->height, c.height) << c.path;
    }
    // Only the clip reaches the frame source. A render asks with an empty prefix, unlike the
    // thumbnail road with its "thumbnail=10,", and passes its own limit of 40 as the box.
    EXPECT_EQ(source->calls(), std::vector<std::string>{"0:v:0||40"});
}

TEST_F(ThumbnailRoads, ThumbnailFromFrameReportsDecodeFailures) {
    // The bytes are passed in directly, with no file and no frame source involved, so the error
    // can only come from handling the frame itself.
    auto out = thumbnail_from_frame(text_bytes("not a frame"), 1);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), "decode");
}

std::vector<std::uint8_t> red_preview() { return read_bytes(convert_fixture("preview.jpg", "-size 64x48 xc:red -quality 95")); }

TEST(CameraRaw, UsesTheEmbeddedPreviewTurnedByTheFileOrientation) {
    DngLayout layout;
    // Orientation 6 is a quarter turn, so the 64x48 preview must come out as 48x64.
    layout.orientation = 6;
    layout.preview_jpeg = red_preview();
    layout.preview_width = 64;
    layout.preview_height = 48;
    const std::string path = write_fixture_bytes("preview.dng", make_dng(layout));
    auto picture = camera_raw_picture(path, 256, media::ReadClass::background);
    ASSERT_TRUE(picture) << picture.error().text();
    EXPECT_EQ(picture->width, 48u);
    EXPECT_EQ(picture->height, 64u);
    // The preview is one flat red, so this pixel confirms the colour while the swapped sides above
    // confirm the turn.
    EXPECT_TRUE(near(pixel(*picture, 10, 10), kRed, 30)) << describe(pixel(*picture, 10, 10));

    // The thumbnail road must apply the turn exactly once: a second quarter turn would bring the
    // sides back to 64x48.
    const ThumbnailOutcome out = build_thumbnail(path, media::ReadClass::background, nullptr);
    ASSERT_EQ(out.kind, ThumbnailOutcome::Kind::Built);
    EXPECT_EQ(out.image.width, 48u);
    EXPECT_EQ(out.image.height, 64u);
}

TEST(CameraRaw, WithoutAPreviewDevelopsAtHalfSize) {
    DngLayout layout;
    layout.width = 128;
    layout.height = 96;
    const std::string path = write_fixture_bytes("plain.dng", make_dng(layout));
    auto picture = camera_raw_picture(path, 256, media::ReadClass::background);
    ASSERT_TRUE(picture) << picture.error().text();
    // Half of 128x96 is 64x48. The limit of 256 is larger and does not enlarge it.
    EXPECT_EQ(picture->width, 64u);
    EXPECT_EQ(picture->height, 48u);
    // And the limit of the caller still holds.
    auto small = camera_raw_picture(path, 32, media::ReadClass::background);
    ASSERT_TRUE(small);
    // With a limit of 32 the half-size picture of 64x48 is reduced once more, to 32x24.
    EXPECT_EQ(small->width, 32u);
    EXPECT_EQ(small->height, 24u);
}

TEST(CameraRaw, RefusesBadSizesAndNonRawData) {
    for (std::uint32_t bad : {0u, 5000u}) {
        // The path does not exist, yet the error must be the one about the size, so the size has
        // to be checked before the file is opened.
        auto out = camera_raw_picture("/nonexistent.nef", bad, media::ReadClass::background);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().text(), i18n::tr("shell.maxSizeInvalid"));
    }
    EXPECT_FALSE(camera_raw_picture_from_bytes(text_bytes("definitely not a raw file at all"), 256));
    EXPECT_FALSE(camera_raw_picture(fixture_dir() + "/missing.nef", 256, media::ReadClass::background));
}

}  // namespace
}  // namespace kestil::imaging
