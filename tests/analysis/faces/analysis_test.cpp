// Face analysis of encoded photos with the stand-in models: red discs are found at the right boxes
// and landmarks whatever the photo's size, padding and orientation; content checks, decoder errors,
// model faults and the face-size floor.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "analysis/faces/face_analysis.h"
#include "analysis/faces/face_model_runtime.h"
#include "common/i18n.h"
#include "media/imaging/jpeg_turbo.h"
#include "tests/analysis/faces/fake_networks.h"
#include "tests/support/faces/red_disc_photo.h"
#include "tests/support/faces/stand_in_models.h"

namespace kestil::faces {
namespace {

using kestil::testing::Colour;
using kestil::testing::Disc;
using kestil::testing::encode_bmp;
using kestil::testing::paint_photo;
using kestil::testing::Point;
using kestil::testing::stand_in_models;
using kestil::testing::upright_point;

constexpr Colour kGrey{100, 100, 100};

FaceEngine engine(bool fixed = false, const std::string& variant = kestil::testing::kNormalModels) {
    auto made = load_face_engine(face_model_paths(stand_in_models(fixed, variant)));
    if (!made) {
        // ADD_FAILURE is used because the ASSERT macros return without a value and cannot be used
        // in a function that returns an engine. The calling test continues with a
        // default-constructed engine and is already marked as failed.
        ADD_FAILURE() << made.error().full_text();
        return {};
    }
    return std::move(made).value();
}

// Copies the string's full size, zero bytes included. Text with embedded zeros must therefore be
// built with an explicit length, as the archive and RIFF cases below do.
std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

struct Expected {
    double x, y, w, h;  // fractions of the upright photo
};

// The disc's bounding square in the upright photo.
Expected expected_box(const Disc& d, double width, double height, int orientation) {
    // The disc is given in stored photo coordinates, so its centre is turned upright first. The
    // radius is the same in every orientation.
    const Point c = upright_point(orientation, width, height, {d.cx, d.cy});
    // Orientations 5 to 8 include a quarter turn, which swaps the upright width and height.
    const bool sideways = orientation >= 5 && orientation <= 8;
    const double uw = sideways ? height : width, uh = sideways ? width : height;
    // A disc at (300, 220) with radius 60 in an 800 x 600 photo, orientation 1, gives x = 240 /
    // 800 = 0.3, y = 160 / 600 = 0.267, w = 0.15 and h = 0.2.
    return {(c.x - d.radius) / uw, (c.y - d.radius) / uh, 2 * d.radius / uw, 2 * d.radius / uh};
}

// Compared in pixels of the analysis image, within a pixel and 1% of the box (resampling blurs the
// disc's edge, more so when a small photo is enlarged).
void expect_box(const DetectedFace& face, const Expected& want, double aw, double ah, const std::string& label) {
    // For a box 0.15 wide in a 1280 pixel image this is 1 + 0.01 * 192 = 2.92 pixels. The same
    // tolerance, taken from the width, serves all four values.
    const double tolerance = 1.0 + 0.01 * want.w * aw;
    EXPECT_NEAR(face.bbox[0] * aw, want.x * aw, tolerance) << label;
    EXPECT_NEAR(face.bbox[1] * ah, want.y * ah, tolerance) << label;
    EXPECT_NEAR(face.bbox[2] * aw, want.w * aw, tolerance) << label;
    EXPECT_NEAR(face.bbox[3] * ah, want.h * ah, tolerance) << label;
}

// Euclidean length; the 0.0f start value keeps the sum in float.
float length(const std::vector<float>& v) { return std::sqrt(std::inner_product(v.begin(), v.end(), v.begin(), 0.0f)); }

TEST(FaceAnalysis, FindsADiscAtItsBox) {
    FaceEngine e = engine();
    const Disc disc{300, 220, 60};
    auto faces = analyze_faces_in_image(e, encode_bmp(paint_photo(800, 600, kGrey, {disc})), 1);
    ASSERT_TRUE(faces) << faces.error().full_text();
    ASSERT_EQ(faces->size(), 1u);
    // The 800 x 600 photo is analysed at 1280 x 960: the long side becomes 1280, a factor of 1.6.
    expect_box((*faces)[0], expected_box(disc, 800, 600, 1), 1280, 960, "800x600");
    EXPECT_EQ((*faces)[0].embedding.size(), 128u);
    // Unit length matters because the embeddings are compared further down by plain dot product,
    // which is the cosine only for normalised vectors.
    EXPECT_NEAR(length((*faces)[0].embedding), 1.0f, 1e-5);
}

// Finding nobody is a success with an empty list, not an error.
TEST(FaceAnalysis, APhotoWithoutFacesGivesAnEmptyList) {
    FaceEngine e = engine();
    auto faces = analyze_faces_in_image(e, encode_bmp(paint_photo(300, 200, {200, 180, 160}, {})), 1);
    ASSERT_TRUE(faces) << faces.error().full_text();
    EXPECT_TRUE(faces->empty());
}

TEST(FaceAnalysis, SizesAndPaddingTable) {
    struct Case {
        std::uint32_t w, h;
        Disc disc;
        double aw, ah;
    };
    // aw and ah are the analysis image's size: the long side is 1280 and the short side follows,
    // rounded. For 1000 x 427 that is 427 * 1.28 = 546.56, so 547.
    const Case cases[] = {
        {100, 50, {30, 25, 8}, 1280, 640},          // enlarged twelvefold
        {4000, 3000, {2900, 1000, 250}, 1280, 960},  // shrunk
        {1000, 427, {700, 340, 60}, 1280, 547},     // near the padded rows of a 640 x 288 tensor
        {427, 1000, {300, 800, 60}, 547, 1280},     // portrait: padded columns
        {640, 640, {320, 320, 100}, 1280, 1280},
    };
    // The photos are encoded once, outside the engine loop, because both engines read the same
    // bytes and the largest has twelve million pixels.
    std::vector<std::vector<std::uint8_t>> photos;
    for (const Case& c : cases) photos.push_back(encode_bmp(paint_photo(c.w, c.h, kGrey, {c.disc})));
    for (bool fixed : {false, true}) {
        FaceEngine e = engine(fixed);
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            const std::string label = std::to_string(c.w) + "x" + std::to_string(c.h) + (fixed ? " fixed" : " dynamic");
            auto faces = analyze_faces_in_image(e, photos[i], 1);
            ASSERT_TRUE(faces) << label << ": " << faces.error().full_text();
            ASSERT_EQ(faces->size(), 1u) << label;
            expect_box((*faces)[0], expected_box(c.disc, c.w, c.h, 1), c.aw, c.ah, label);
        }
    }
}

TEST(FaceAnalysis, ThinPhotosAreAnalysedWithoutFaces) {
    FaceEngine e = engine();
    // Scaled to a long side of 1280, a 5000 x 10 photo would be only 2.56 pixels on its short
    // side. Such sizes must still pass through the whole analysis without an error.
    for (auto [w, h] : {std::pair{5000u, 10u}, std::pair{10u, 5000u}, std::pair{1u, 1u}}) {
        auto faces = analyze_faces_in_image(e, encode_bmp(paint_photo(w, h, kGrey, {})), 1);
        ASSERT_TRUE(faces) << w << "x" << h << ": " << faces.error().full_text();
        EXPECT_TRUE(faces->empty()) << w << "x" << h;
    }
}

TEST(FaceAnalysis, OrientationsOneToEight) {
    FaceEngine e = engine();
    // The disc is off centre in both directions, so a wrong flip or turn moves the box well beyond
    // the tolerance. Mirrored left to right, for example, its centre would be at x = 480 - 130 =
    // 350 instead of 130.
    const Disc disc{130, 95, 45};
    const auto photo = encode_bmp(paint_photo(480, 360, kGrey, {disc}));
    for (int o = 1; o <= 8; ++o) {
        // The same bytes go in each time; only the orientation argument changes.
        auto faces = analyze_faces_in_image(e, photo, static_cast<std::uint16_t>(o));
        ASSERT_TRUE(faces) << o << ": " << faces.error().full_text();
        ASSERT_EQ(faces->size(), 1u) << "orientation " << o;
        // Upright, the 480 x 360 photo becomes 360 x 480 for orientations 5 to 8, so the analysis
        // image is 960 x 1280.
        const bool sideways = o >= 5;
        expect_box((*faces)[0], expected_box(disc, 480, 360, o), sideways ? 960 : 1280, sideways ? 1280 : 960,
                   "orientation " + std::to_string(o));
    }
}

TEST(FaceAnalysis, LandmarksSitWhereTheDetectorPutsThem) {
    FaceEngine e = engine();
    const Disc disc{250, 180, 70};
    // Calls the preparation and detection steps directly, to read the landmarks in detector pixels
    // before boxes become fractions of the photo.
    auto images = prepare_analysis_images(encode_bmp(paint_photo(640, 480, kGrey, {disc})), 1);
    ASSERT_TRUE(images);
    // The comparisons below use photo coordinates unscaled, which holds only while the detector
    // image is as wide as the photo.
    ASSERT_EQ(images->detector.width, 640u);  // detector pixels are the photo's here
    auto candidates = detect_face_candidates(*e.detector, images->detector, e.detector_input_size);
    ASSERT_TRUE(candidates) << candidates.error().full_text();
    ASSERT_EQ(candidates->size(), 1u);
    const FaceCandidate& c = (*candidates)[0];
    for (int k = 0; k < 5; ++k) {
        // The offsets are fractions of the disc's diameter, measured from its centre. The diameter
        // here is 140, so an offset of 0.1 would be 14 pixels.
        const auto [ox, oy] = kestil::testing::stand_in_landmark_offset(k);
        EXPECT_NEAR(c.landmarks[2 * k], disc.cx + ox * 2 * disc.radius, 1.0) << k;
        EXPECT_NEAR(c.landmarks[2 * k + 1], disc.cy + oy * 2 * disc.radius, 1.0) << k;
    }
    EXPECT_GE(c.score, kScoreThreshold);
}

TEST(FaceAnalysis, DifferentColoursGiveDifferentEmbeddings) {
    FaceEngine e = engine();
    const auto photo = encode_bmp(paint_photo(
        900, 400, kGrey,
        {{150, 200, 60, {255, 0, 0}}, {450, 200, 60, {255, 0, 0}}, {750, 200, 60, {255, 90, 40}}}));
    auto faces = analyze_faces_in_image(e, photo, 1);
    ASSERT_TRUE(faces) << faces.error().full_text();
    ASSERT_EQ(faces->size(), 3u);
    // Sorting by left edge restores the painted order, so index 0 and 1 are the two equal red
    // discs and index 2 the differently coloured one, whatever order the analysis returns them in.
    std::sort(faces->begin(), faces->end(), [](const auto& a, const auto& b) { return a.bbox[0] < b.bbox[0]; });
    auto dot = [](const std::vector<float>& a, const std::vector<float>& b) {
        return std::inner_product(a.begin(), a.end(), b.begin(), 0.0f);
    };
    EXPECT_NEAR(dot((*faces)[0].embedding, (*faces)[1].embedding), 1.0f, 1e-4);  // same colours
    EXPECT_LT(dot((*faces)[0].embedding, (*faces)[2].embedding), 0.999f);
}

TEST(FaceAnalysis, JpegPhotosAreDecodedByTurboJpeg) {
    FaceEngine e = engine();
    const Disc disc{1500, 900, 200};
    auto jpeg = imaging::encode_jpeg(paint_photo(2400, 1600, kGrey, {disc}), 95);
    ASSERT_TRUE(jpeg);
    auto faces = analyze_faces_in_image(e, *jpeg, 1);
    ASSERT_TRUE(faces) << faces.error().full_text();
    ASSERT_EQ(faces->size(), 1u);
    // 1600 * 1280 / 2400 = 853.3, hence the height of 853.
    expect_box((*faces)[0], expected_box(disc, 2400, 1600, 1), 1280, 853, "jpeg");
}

TEST(FaceAnalysis, ContentThatIsNotAPictureIsRefused) {
    FaceEngine e = engine();
    struct Case {
        std::string data;
        FaceErrorKind kind;
        const char* message;
    };
    // The first case puts a byte order mark and blank lines before the markup, so the check has to
    // skip both. The RIFF case matters because WebP pictures start with the same four letters: the
    // prefix alone does not make a picture. Its literal is split because "\x00A" would be read as
    // one longer hex escape, and the explicit lengths keep the embedded zeros.
    const Case cases[] = {
        {"\xEF\xBB\xBF\n\r\n  <!DOCTYPE html><html><body>saved page</body></html>", FaceErrorKind::NotImageHtml,
         "photo_not_image_html"},
        {"<html><head></head></html>", FaceErrorKind::NotImageHtml, "photo_not_image_html"},
        {"%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj", FaceErrorKind::NotImageData, "photo_not_image_data"},
        {std::string("PK\x03\x04\x14\x00\x00\x00\x08\x00", 10) + "archive", FaceErrorKind::NotImageData,
         "photo_not_image_data"},
        {std::string("RIFF\x24\x00\x00\x00" "AVI LIST", 16), FaceErrorKind::NotImageData, "photo_not_image_data"},
    };
    for (const Case& c : cases) {
        auto faces = analyze_faces_in_image(e, bytes_of(c.data), 1);
        ASSERT_FALSE(faces) << c.message;
        EXPECT_EQ(faces.error().kind(), c.kind) << c.data;
        EXPECT_EQ(faces.error().full_text(), c.message) << c.data;
    }
}

TEST(FaceAnalysis, UndecodablePicturesNameTheDecoderError) {
    FaceEngine e = engine();
    // The GIF signature gets the data past the content check, so the failure comes from the
    // decoder: kind Other, the general message, and the decoder's own text as the single cause.
    auto gif = analyze_faces_in_image(e, bytes_of("GIF89a\x10\x00\x10\x00 broken"), 1);
    ASSERT_FALSE(gif);
    EXPECT_EQ(gif.error().kind(), FaceErrorKind::Other);
    EXPECT_EQ(gif.error().message(), i18n::tr("face.image_decode_failed"));
    ASSERT_EQ(gif.error().causes().size(), 1u);
    EXPECT_FALSE(gif.error().causes()[0].empty());
    // TIFF is not read by the general decoder; the preview road of file analysis reaches it.
    auto tiff = analyze_faces_in_image(e, bytes_of(std::string("II*\x00\x08\x00\x00\x00", 8)), 1);
    ASSERT_FALSE(tiff);
    EXPECT_EQ(tiff.error().message(), i18n::tr("face.image_decode_failed"));
    // A broken JPEG fails with TurboJPEG's own text.
    auto jpeg = analyze_faces_in_image(e, bytes_of("\xFF\xD8\xFF\xE0 not really a jpeg"), 1);
    ASSERT_FALSE(jpeg);
    EXPECT_NE(jpeg.error().message(), i18n::tr("face.image_decode_failed"));
    EXPECT_FALSE(jpeg.error().message().empty());
}

TEST(FaceAnalysis, ModelFaultsAreErrors) {
    // One photo with a disc serves all three faulty engines. The disc is needed for the third,
    // whose fault shows only once a face reaches the recognizer.
    const auto photo = encode_bmp(paint_photo(640, 480, kGrey, {{300, 200, 60}}));
    FaceEngine missing = engine(false, kestil::testing::kMissingOutputModels);
    auto a = analyze_faces_in_image(missing, photo, 1);
    ASSERT_FALSE(a);
    // The error must name the output concerned, so that a wrong model file can be told from a bad
    // photo.
    EXPECT_NE(a.error().full_text().find("\"kps_32\""), std::string::npos) << a.error().full_text();
    FaceEngine short_output = engine(false, kestil::testing::kShortOutputModels);
    auto b = analyze_faces_in_image(short_output, photo, 1);
    ASSERT_FALSE(b);
    EXPECT_NE(b.error().full_text().find("\"cls_8\" holds"), std::string::npos) << b.error().full_text();
    // An embedding of all zeros has length 0 and cannot be scaled to length 1, so the analysis
    // reports an error instead of dividing by zero.
    FaceEngine zero = engine(false, kestil::testing::kZeroEmbeddingModels);
    auto c = analyze_faces_in_image(zero, photo, 1);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().full_text(), i18n::tr("face.embedding_normalization_failed"));
    // Without a face the recognizer never runs.
    auto d = analyze_faces_in_image(zero, encode_bmp(paint_photo(64, 64, kGrey, {})), 1);
    ASSERT_TRUE(d) << d.error().full_text();
    EXPECT_TRUE(d->empty());
}

// 640 x 640 photo: the analysis image is 1280 and the detector image 640, so sx = 2.
struct FakeEngine {
    FaceEngine engine;
    // Points into the network that engine owns, so it may be used only while that engine is alive.
    testing::FakeNetwork* recognizer;
};
FakeEngine fake_engine(const testing::GridOutputs& grid) {
    FakeEngine f;
    f.engine.detector = testing::fake_detector(grid);
    auto rec = testing::fake_recognizer({1, 0, 0});
    // Taken before the move below, which leaves rec empty.
    f.recognizer = rec.get();
    f.engine.recognizer = std::move(rec);
    return f;
}

// Five distinct points within 5 pixels of the centre. They must not coincide, since alignment
// fails on landmarks without any spread.
std::array<float, 10> spread_landmarks(float cx, float cy) {
    return {cx - 5, cy - 4, cx + 5, cy - 4, cx, cy, cx - 4, cy + 5, cx + 4, cy + 5};
}

TEST(FaceAnalysis, FacesNarrowerThanFortyPixelsAreLeftOut) {
    // Stride 8, cell (10, 10): the box's width is exp(b) * 8 detector pixels, twice that in the
    // analysis image. Find the bbox value whose width reaches 40 analysis pixels exactly.
    float at_least = std::log(2.5f);
    while (std::exp(at_least) * 8.0f * 2.0f < kMinFaceWidth) at_least = std::nextafter(at_least, 1.0f);
    while (std::exp(std::nextafter(at_least, 0.0f)) * 8.0f * 2.0f >= kMinFaceWidth) at_least = std::nextafter(at_least, 0.0f);
    // The loops leave at_least as the smallest float that reaches the floor, so the next float
    // down must be rejected. Starting from log(2.5) is not enough by itself: 2.5 * 16 is exactly
    // 40, but rounding in log and exp can land on either side.
    const float just_below = std::nextafter(at_least, 0.0f);
    const auto photo = encode_bmp(paint_photo(640, 640, kGrey, {}));
    for (auto [value, kept] : {std::pair{at_least, true}, std::pair{just_below, false}, std::pair{std::log(2.49f), false}}) {
        testing::GridOutputs grid({640, 640});
        std::array<float, 10> kps{};
        const auto lm = spread_landmarks(10.5f * 8, 10.5f * 8);
        // Reverses the detector's decoding, in which a landmark is (cell + value) * stride. The
        // first x is 84 - 5 = 79, giving 79 / 8 - 10 = -0.125. One subtraction serves x and y
        // because row and column are both 10.
        for (int k = 0; k < 10; ++k) kps[k] = lm[k] / 8.0f - 10.0f;
        grid.set(8, 10, 10, 1, 1, {0.5f, 0.5f, value, value}, kps);
        FakeEngine f = fake_engine(grid);
        auto faces = analyze_faces_in_image(f.engine, photo, 1);
        ASSERT_TRUE(faces) << faces.error().full_text();
        EXPECT_EQ(faces->size(), kept ? 1u : 0u) << "width " << std::exp(value) * 16.0f;
        // No run for a rejected face shows that the width floor is applied before the recognizer,
        // not to its results.
        EXPECT_EQ(f.recognizer->runs, kept ? 1 : 0);
    }
}

TEST(FaceAnalysis, EdgeFacesKeepTheirOverhangAndNonFiniteLandmarksAreSkipped) {
    testing::GridOutputs grid({640, 640});
    std::array<float, 10> kps{};
    const auto lm = spread_landmarks(4, 100);
    // Even entries are x and use column 0, odd entries are y and use row 6. The first x is 4 - 5 =
    // -1, so some landmarks lie left of the picture too.
    for (int k = 0; k < 10; k += 2) kps[k] = lm[k] / 16.0f - 0.0f, kps[k + 1] = lm[k + 1] / 16.0f - 6.0f;
    // Row 6, column 0 at stride 16: the centre is (0.25 * 16, 6.25 * 16) = (4, 100) and the side 3
    // * 16 = 48, so the left edge is at -20.
    grid.set(16, 6, 0, 1, 1, {0.25f, 0.25f, std::log(3.0f), std::log(3.0f)}, kps);  // centre (4, 100), 48 wide
    std::array<float, 10> huge{};
    huge.fill(3e38f);
    // This box is 2 * 32 = 64 detector pixels wide, 128 in the analysis image, so it clears the
    // width floor and only its landmarks can exclude it. 3e38 * 32 is beyond the float range and
    // becomes infinite.
    grid.set(32, 15, 15, 1, 1, {0.5f, 0.5f, std::log(2.0f), std::log(2.0f)}, huge);  // landmarks overflow when scaled
    FakeEngine f = fake_engine(grid);
    auto faces = analyze_faces_in_image(f.engine, encode_bmp(paint_photo(640, 640, kGrey, {})), 1);
    // A face with unusable landmarks is dropped by itself; the call still succeeds and keeps the
    // other face.
    ASSERT_TRUE(faces) << faces.error().full_text();
    ASSERT_EQ(faces->size(), 1u);
    EXPECT_LT((*faces)[0].bbox[0], 0.0f);  // not clamped
    // Detector pixels divided by the detector's 640 give the same fraction as analysis pixels
    // divided by 1280, here -20 / 640 = -0.03125.
    EXPECT_NEAR((*faces)[0].bbox[0], (4.0f - 24.0f) / 640.0f, 1e-5);
    EXPECT_NEAR((*faces)[0].bbox[2], 48.0f / 640.0f, 1e-5);
    // One run for two detections: the face with infinite landmarks never reaches the recognizer.
    EXPECT_EQ(f.recognizer->runs, 1);
    // The part of the aligned face beyond the left edge is black.
    EXPECT_EQ(f.recognizer->last_input.values[56 * 112], 0.0f);
}

}  // namespace
}  // namespace kestil::faces
