// Face analysis of files: the capped read under the read permit, the file's EXIF orientation, the
// content classes that are never retried, and the single retry on the thumbnail code's preview.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "analysis/faces/face_file_analysis.h"
#include "analysis/faces/face_model_runtime.h"
#include "common/i18n.h"
#include "media/imaging/jpeg_turbo.h"
#include "media/io/read_permits.h"
#include "tests/support/faces/red_disc_photo.h"
#include "tests/support/faces/stand_in_models.h"
#include "tests/support/fixture_tools.h"
#include "tests/support/recording_disk_gate.h"
#include "tests/support/temp_dir.h"

namespace kestil::faces {
namespace {

namespace fs = std::filesystem;
using kestil::testing::Disc;
using kestil::testing::encode_bmp;
using kestil::testing::paint_photo;
using kestil::testing::run_tool;
using kestil::testing::TempDir;
using kestil::testing::write_all;

constexpr kestil::testing::Colour kGrey{100, 100, 100};

// A failed load is reported with ADD_FAILURE because the fatal ASSERT macros cannot be used in a
// function that returns a value. The test then goes on with an empty engine.
FaceEngine engine() {
    auto made = load_face_engine(face_model_paths(kestil::testing::stand_in_models()));
    if (!made) ADD_FAILURE() << made.error().full_text();
    return made ? std::move(made).value() : FaceEngine{};
}

// A preview renderer that counts its calls and answers as told.
struct CountingPreview {
    int calls = 0;
    // Failing is the default, so a test that expects no preview also gets no faces from one by
    // accident.
    FaceResult<std::vector<std::uint8_t>> answer = face_err(FaceError::other("no preview"));
    // The callback keeps a pointer to this object, which must therefore outlive the options and
    // stay where it is. The answer is read at call time, so it may be set after the options are
    // made.
    FileAnalysisOptions options() {
        FileAnalysisOptions o;
        o.preview = [this](const std::string&) {
            ++calls;
            return answer;
        };
        return o;
    }
};

std::string write_text(const TempDir& dir, const std::string& name, const std::string& text) {
    std::ofstream(dir.file(name), std::ios::binary) << text;
    return dir.file(name);
}

// Even the parent folder is missing here. The failure must stay recognisable as "not found" by its
// kind and error number, and it must not lead to a preview attempt.
TEST(FaceFileAnalysis, AVanishedFileIsNotFoundWithoutAPreview) {
    TempDir tmp;
    FaceEngine e = engine();
    CountingPreview preview;
    auto faces = analyze_faces_in_file(tmp.file("gone/IMG_0001.jpg"), e, preview.options());
    ASSERT_FALSE(faces);
    EXPECT_EQ(faces.error().kind(), FaceErrorKind::Io);
    EXPECT_TRUE(io_error_is_not_found(faces.error()));
    EXPECT_NE(faces.error().full_text().find("(os error 2)"), std::string::npos) << faces.error().full_text();
    EXPECT_EQ(preview.calls, 0);
}

// A folder under a photo's name exists but cannot be read as a file. The two hand-made errors show
// that the wording alone does not count, since the kind must be Io, and that Io with another error
// number does not count either.
TEST(FaceFileAnalysis, OtherReadFailuresAreNotNotFound) {
    TempDir tmp;
    fs::create_directory(tmp.file("folder.jpg"));
    FaceEngine e = engine();
    auto faces = analyze_faces_in_file(tmp.file("folder.jpg"), e);
    ASSERT_FALSE(faces);
    EXPECT_EQ(faces.error().kind(), FaceErrorKind::Io);
    EXPECT_FALSE(io_error_is_not_found(faces.error()));
    EXPECT_FALSE(io_error_is_not_found(FaceError::other("No such file or directory (os error 2)")));
    EXPECT_FALSE(io_error_is_not_found(FaceError::io(ENOTDIR, "Not a directory (os error 20)")));
}

TEST(FaceFileAnalysis, HugeFilesFailWithoutBeingRead) {
    TempDir tmp;
    const std::string path = tmp.file("huge.jpg");
    {
        // The file starts like a JPEG, so it is the size and not the content that stops it.
        std::ofstream(path, std::ios::binary) << "\xFF\xD8\xFF\xE0";
    }
    fs::resize_file(path, 3ull << 30);  // sparse: three gigabytes on paper
    FaceEngine e = engine();
    CountingPreview preview;
    auto faces = analyze_faces_in_file(path, e, preview.options());
    ASSERT_FALSE(faces);
    EXPECT_EQ(faces.error().kind(), FaceErrorKind::Io);
    EXPECT_FALSE(io_error_is_not_found(faces.error()));
    EXPECT_NE(faces.error().full_text().find("too large"), std::string::npos) << faces.error().full_text();
    EXPECT_EQ(preview.calls, 0);
    // The cap is a parameter: a small photo over a small cap fails the same way.
    const std::string small = tmp.file("small.bmp");
    write_all(small, encode_bmp(paint_photo(64, 64, kGrey, {})));
    // The photo has 64 x 64 = 4096 pixels, so its BMP is well over the cap of 1000 bytes.
    FileAnalysisOptions capped = preview.options();
    capped.max_file_bytes = 1000;
    EXPECT_FALSE(analyze_faces_in_file(small, e, capped));
    // The cap is inclusive: a file of exactly that many bytes is still read.
    EXPECT_TRUE(read_photo_file(small, fs::file_size(small)));
}

TEST(FaceFileAnalysis, ReadsTakeTheBackgroundReadPermit) {
    TempDir tmp;
    const std::string path = tmp.file("a.bmp");
    write_all(path, encode_bmp(paint_photo(32, 32, kGrey, {})));
    testing::RecordingDiskGate disk;
    // The permit is taken before the reader starts, so the read has to queue. It is released once
    // the waiter has been seen.
    auto holder = disk.hold();
    ASSERT_TRUE(holder);
    std::optional<FaceResult<std::vector<std::uint8_t>>> bytes;
    std::thread reader([&] { bytes = read_photo_file(path); });
    // This is a non-fatal check on purpose: returning from the test here would destroy a thread
    // that was not joined, which ends the whole program.
    EXPECT_TRUE(disk.wait_for_waiters(0, 1)) << "the read waits in the background queue";
    holder->release();
    reader.join();
    // The reader thread writes bytes and the test reads it after the join, so no lock is needed.
    ASSERT_TRUE(bytes && *bytes);
    EXPECT_EQ(disk.asked(), std::vector<std::string>{path});
}

TEST(FaceFileAnalysis, HtmlUnderAPhotoNameIsNeverRetried) {
    TempDir tmp;
    FaceEngine e = engine();
    CountingPreview preview;
    // A byte order mark and a line break stand before the doctype, and the page must be recognised
    // behind both.
    const std::string page = write_text(tmp, "holiday.jpg", "\xEF\xBB\xBF\r\n<!doctype html>\n<html><p>Moved</p></html>");
    auto faces = analyze_faces_in_file(page, e, preview.options());
    ASSERT_FALSE(faces);
    EXPECT_EQ(faces.error().kind(), FaceErrorKind::NotImageHtml);
    EXPECT_EQ(faces.error().full_text(), "photo_not_image_html");
    // The content decides here, not the .png name. This is the second class that gets no preview,
    // and the one counter checked at the end covers both files.
    const std::string pdf = write_text(tmp, "scan.png", "%PDF-1.5\n%\xB5\xB5\xB5\xB5\n");
    auto data = analyze_faces_in_file(pdf, e, preview.options());
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error().kind(), FaceErrorKind::NotImageData);
    EXPECT_EQ(preview.calls, 0);
}

TEST(FaceFileAnalysis, TheFilesOwnOrientationTurnsItUpright) {
    TempDir tmp;
    FaceEngine e = engine();
    const std::string path = tmp.file("turned.jpg");
    // The disc has its centre at (150, 120) and radius 60 in the stored 600 x 400 picture, before
    // any turning.
    auto jpeg = imaging::encode_jpeg(paint_photo(600, 400, kGrey, {{150, 120, 60}}), 95);
    ASSERT_TRUE(jpeg);
    write_all(path, *jpeg);
    // With -n exiftool takes the orientation as the plain number 6, which asks viewers for a
    // quarter turn clockwise.
    ASSERT_TRUE(run_tool({"exiftool", "-q", "-overwrite_original", "-n", "-Orientation=6", path}));
    auto faces = analyze_faces_in_file(path, e);
    ASSERT_TRUE(faces) << faces.error().full_text();
    ASSERT_EQ(faces->size(), 1u);
    // Upright the photo is 400 x 600 and the disc's centre (150, 120) lies at (400 - 120, 150).
    EXPECT_NEAR((*faces)[0].bbox[0] * 400, 280 - 60, 1.5);
    // Boxes are fractions of the upright picture, so x is scaled by 400 and y by 600. The top edge
    // is the centre's 150 less the radius 60, which gives 90.
    EXPECT_NEAR((*faces)[0].bbox[1] * 600, 150 - 60, 1.5);
    EXPECT_NEAR((*faces)[0].bbox[2] * 400, 120, 2.5);
}

TEST(FaceFileAnalysis, APhotoOnlyThePreviewCanReadIsAnalysedThere) {
    TempDir tmp;
    FaceEngine e = engine();
    const std::string jpeg_path = tmp.file("source.jpg");
    // With centre (400, 200) and radius 70 the box should start at (330, 130) and be 140 wide. The
    // picture passes through two lossy encodings, so the checks below allow a few pixels.
    auto jpeg = imaging::encode_jpeg(paint_photo(640, 480, kGrey, {{400, 200, 70}}), 95);
    ASSERT_TRUE(jpeg);
    write_all(jpeg_path, *jpeg);
    const std::string heic = tmp.file("photo.heic");
    ASSERT_TRUE(run_tool({"heif-enc", "-q", "95", "-o", heic, jpeg_path}));
    auto faces = analyze_faces_in_file(heic, e);  // the real preview: libheif through the thumbnail code
    ASSERT_TRUE(faces) << faces.error().full_text();
    ASSERT_EQ(faces->size(), 1u);
    EXPECT_NEAR((*faces)[0].bbox[0] * 640, 330, 2.5);
    EXPECT_NEAR((*faces)[0].bbox[1] * 480, 130, 2.5);
    EXPECT_NEAR((*faces)[0].bbox[2] * 640, 140, 3.0);
}

TEST(FaceFileAnalysis, FailuresOfBothRoadsAreJoined) {
    TempDir tmp;
    FaceEngine e = engine();
    // The length 8 is given because the header contains NUL bytes, at which a string built from
    // the bare literal would stop.
    const std::string path = write_text(tmp, "photo.tif", std::string("II*\x00\x08\x00\x00\x00", 8) + "broken");
    // Worded when shown: in English here.
    const std::string first = i18n::translate("en", "face.image_decode_failed", {});

    CountingPreview no_preview;
    // The preview's error has a cause of its own, and both texts must appear in the joined
    // message, the cause last.
    no_preview.answer = face_err(FaceError::other("preview failed").caused_by("decoder said no"));
    auto a = analyze_faces_in_file(path, e, no_preview.options());
    ASSERT_FALSE(a);
    const std::string a_text = a.error().full_local_text().text("en");
    // Searching backwards from position 0 can match at the start only, so this is a prefix test.
    EXPECT_EQ(a_text.rfind("original analysis failed: " + first + ": ", 0), 0u) << a_text;
    EXPECT_NE(a_text.find("; preview generation failed: preview failed: decoder said no"), std::string::npos) << a_text;
    // Both failures are already part of the joined message itself, so nothing is left in the list
    // of causes.
    EXPECT_TRUE(a.error().causes().empty());
    EXPECT_EQ(no_preview.calls, 1);

    // Here the preview does deliver bytes, but they cannot be analysed. The second half of the
    // message changes from "generation" to "analysis", and the preview is still asked just once.
    CountingPreview bad_preview;
    const std::string gif = "GIF89a\x01\x00\x01\x00 not a picture";
    bad_preview.answer = std::vector<std::uint8_t>(gif.begin(), gif.end());
    auto b = analyze_faces_in_file(path, e, bad_preview.options());
    ASSERT_FALSE(b);
    const std::string b_text = b.error().full_local_text().text("en");
    EXPECT_EQ(b_text.rfind("original analysis failed: " + first + ": ", 0), 0u) << b_text;
    EXPECT_NE(b_text.find("; preview analysis failed: " + first + ": "), std::string::npos) << b_text;
    EXPECT_EQ(bad_preview.calls, 1);

    // With the real preview the thumbnail code's own error is joined in.
    auto c = analyze_faces_in_file(path, e);
    ASSERT_FALSE(c);
    // The same error object is worded in English and then in Japanese, so the language is chosen
    // when the text is asked for and not when the error is made.
    const std::string c_text = c.error().full_local_text().text("en");
    EXPECT_NE(c_text.find("; preview generation failed: "), std::string::npos) << c_text;
    EXPECT_NE(c.error().full_local_text().text("ja").find("プレビューも作れませんでした: "), std::string::npos);
}

// When the preview can be analysed, its faces are the result and the original's failure is not
// reported.
TEST(FaceFileAnalysis, AGoodPreviewAnswersForAFailedOriginal) {
    TempDir tmp;
    FaceEngine e = engine();
    // The file ends after these eight bytes, so there is no picture to decode and the preview has
    // to answer.
    const std::string path = write_text(tmp, "photo.tif", std::string("MM\x00\x2A\x00\x00\x00\x08", 8));
    CountingPreview preview;
    auto jpeg = imaging::encode_jpeg(paint_photo(640, 480, kGrey, {{320, 240, 50}}), 95);
    ASSERT_TRUE(jpeg);
    preview.answer = std::move(jpeg).value();
    auto faces = analyze_faces_in_file(path, e, preview.options());
    ASSERT_TRUE(faces) << faces.error().full_text();
    EXPECT_EQ(faces->size(), 1u);
    EXPECT_EQ(preview.calls, 1);
}

}  // namespace
}  // namespace kestil::faces
