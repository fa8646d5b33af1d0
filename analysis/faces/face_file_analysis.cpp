// Reading, analysing and the single preview retry.
#include "analysis/faces/face_file_analysis.h"

#include "media/imaging/exif_orientation.h"
#include "media/imaging/render_media.h"

namespace kestil::faces {

// Finds the faces of one photo file in at most two attempts. The first runs the engine on the
// file's own bytes with the EXIF orientation found in them. An analysis failure leads to the
// second attempt, on the JPEG from options.preview, unless its kind says that the content is no
// picture. The first failure's text is carried along, so a double failure reports both.
FaceResult<std::vector<std::uint8_t>> render_face_preview(const std::string& path) {
    auto jpeg = imaging::render_media_jpeg(path, kPreviewLongSide, media::ReadClass::background);
    if (!jpeg) return face_err(FaceError::from_image_error(jpeg.error()));
    return std::move(jpeg).value();
}

FaceResult<std::vector<DetectedFace>> analyze_faces_in_file(const std::string& path, FaceEngine& engine,
                                                            const FileAnalysisOptions& options) {
    i18n::LocalText first_text;
    {
        auto bytes = read_photo_file(path, options.max_file_bytes);
        if (!bytes) return face_err(std::move(bytes).error());
        const std::uint16_t orientation = imaging::read_exif_orientation(*bytes);
        auto faces = analyze_faces_in_image(engine, *bytes, orientation);
        if (faces) return faces;
        const FaceErrorKind kind = faces.error().kind();
        // Passed on with its kind intact; the composed errors further down are of kind Other.
        if (kind == FaceErrorKind::NotImageHtml || kind == FaceErrorKind::NotImageData)
            return face_err(std::move(faces).error());
        // Copied out here because the failed result ends with this block.
        first_text = faces.error().full_local_text();
    }  // the file's bytes are released before the preview is made

    // Worded when shown, so a stored failure follows a change of language.
    auto preview = options.preview(path);
    if (!preview)
        return face_err(FaceError::other(i18n::LocalText::of(
            "face.preview_failed_too", {{"first", first_text}, {"preview", preview.error().full_local_text()}})));
    // Orientation 1 means upright in EXIF. The preview is already turned, so the file's own
    // orientation would turn it a second time.
    auto faces = analyze_faces_in_image(engine, *preview, 1);
    if (faces) return faces;
    return face_err(FaceError::other(i18n::LocalText::of(
        "face.preview_analysis_failed_too", {{"first", first_text}, {"second", faces.error().full_local_text()}})));
}

}  // namespace kestil::faces
