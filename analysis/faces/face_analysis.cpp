// The steps of face analysis, in order.
#include "analysis/faces/face_analysis.h"

#include <cmath>

#include "analysis/faces/face_embedding.h"
#include "analysis/faces/face_image_sizes.h"
#include "common/i18n.h"
#include "media/imaging/decode_image.h"
#include "media/imaging/jpeg_turbo.h"
#include "media/imaging/media_format.h"
#include "media/imaging/orientation.h"
#include "media/imaging/resize.h"

namespace kestil::faces {
namespace {

// Turns the bytes of a photo into face boxes with embeddings. prepare_analysis_images makes an
// upright analysis image and a smaller detector image from it; detection runs on the small one,
// and faces_from_candidates scales the candidates up so that embedding reads the larger one. Each
// step returns its error at once, so later steps work only on complete results.
bool is_jpeg(std::span<const std::uint8_t> data) {
    return data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

// The JPEG branch keeps the decoder's error kind and cause chain through from_image_error; the
// other branch puts one fixed message in front and hands the decoder's text over as cause.
FaceResult<imaging::RgbImage> decode_photo(std::span<const std::uint8_t> data) {
    if (is_jpeg(data)) {
        auto picture = imaging::decode_jpeg_turbo(data, kAnalysisLongSide);
        if (!picture) return face_err(FaceError::from_image_error(picture.error()));
        return std::move(picture).value();
    }
    auto picture = imaging::decode_by_content(data);
    if (!picture)
        return face_err(FaceError::other(i18n::LocalText::of("face.image_decode_failed")).caused_by(picture.error().text()));
    return std::move(picture).value();
}

// Takes the image by value: a caller that still needs its picture passes a copy, one that is done
// with it moves it in.
FaceResult<imaging::RgbImage> resized(imaging::RgbImage image, imaging::Size size) {
    auto out = imaging::resize_rgb_exact(std::move(image), size.width, size.height);
    if (!out) return face_err(FaceError::from_image_error(out.error()));
    return std::move(out).value();
}

}  // namespace

FaceResult<AnalysisImages> prepare_analysis_images(std::span<const std::uint8_t> data, std::uint16_t orientation) {
    // Comes before the sniffing because the order decides the error: what this check catches is
    // reported as HTML, while the sniffer's own Html result is reported as not being image data.
    if (imaging::looks_like_html(data)) return face_err(FaceError::not_image_html());
    switch (imaging::sniff_media_format(data)) {
        case imaging::MediaFormat::Video:
        case imaging::MediaFormat::Html:
        case imaging::MediaFormat::NonMedia: return face_err(FaceError::not_image_data());
        default: break;
    }
    auto decoded = decode_photo(data);
    if (!decoded) return face_err(std::move(decoded).error());
    // Must read the dimensions before the next line moves the picture out. sizes.working is
    // applied before the orientation, so it is in the stored axes; sizes.detector is applied after
    // it, so it is in upright axes.
    const FaceImageSizes sizes = plan_face_image_sizes(decoded->width, decoded->height, orientation, std::nullopt);
    auto working = resized(std::move(decoded).value(), sizes.working);
    if (!working) return face_err(std::move(working).error());
    AnalysisImages images;
    images.analysis = imaging::apply_exif_orientation(std::move(working).value(), orientation);
    auto detector = resized(images.analysis, sizes.detector);
    if (!detector) return face_err(std::move(detector).error());
    images.detector = std::move(detector).value();
    return images;
}

FaceResult<std::vector<DetectedFace>> faces_from_candidates(FaceNetwork& recognizer, const AnalysisImages& images,
                                                            std::span<const FaceCandidate> candidates) {
    const auto wa = static_cast<float>(images.analysis.width);
    const auto ha = static_cast<float>(images.analysis.height);
    // One factor per axis, because the two sides are rounded to whole pixels separately. A
    // 1280-pixel analysis width over a 640-pixel detector width gives 2. The detector image must
    // not have a zero side.
    const float sx = wa / static_cast<float>(images.detector.width);
    const float sy = ha / static_cast<float>(images.detector.height);
    std::vector<DetectedFace> faces;
    for (const FaceCandidate& c : candidates) {
        // Measured after scaling: at factor 2 a candidate 19.5 wide becomes 39 and is dropped, one
        // 20 wide becomes 40 and stays.
        if (c.w * sx < kMinFaceWidth) continue;
        std::array<float, 10> landmarks{};
        bool finite = true;
        for (std::size_t k = 0; k < 5; ++k) {
            landmarks[2 * k] = c.landmarks[2 * k] * sx;
            landmarks[2 * k + 1] = c.landmarks[2 * k + 1] * sy;
            finite = finite && std::isfinite(landmarks[2 * k]) && std::isfinite(landmarks[2 * k + 1]);
        }
        // Scaling can overflow a finite landmark. Passing it on would make estimate_similarity
        // fail and end the whole photo; here only this face is lost.
        if (!finite) continue;
        auto embedding = embed_face(recognizer, images.analysis, landmarks);
        if (!embedding) return face_err(std::move(embedding).error());
        // An empty optional leaves out this face alone, unlike the error above, which ends the
        // loop and discards the faces already collected.
        if (!*embedding) continue;
        // Dividing by the analysis size turns pixels into fractions: x = 160 at factor 2 and width
        // 1280 gives 0.25.
        faces.push_back({{c.x * sx / wa, c.y * sy / ha, c.w * sx / wa, c.h * sy / ha}, std::move(**embedding)});
    }
    return faces;
}

// Both networks of the engine are dereferenced and must be set. Without candidates the recognizer
// is not run and the list is empty.
FaceResult<std::vector<DetectedFace>> analyze_faces_in_image(FaceEngine& engine, std::span<const std::uint8_t> data,
                                                             std::uint16_t orientation) {
    auto images = prepare_analysis_images(data, orientation);
    if (!images) return face_err(std::move(images).error());
    auto candidates = detect_face_candidates(*engine.detector, images->detector, engine.detector_input_size);
    if (!candidates) return face_err(std::move(candidates).error());
    return faces_from_candidates(*engine.recognizer, *images, *candidates);
}

}  // namespace kestil::faces
