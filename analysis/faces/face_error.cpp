// Full texts, the not-found test and the stored form of face errors.
#include "analysis/faces/face_error.h"

#include <cerrno>

namespace kestil::faces {

// Converts image errors to face errors and face errors to and from the text that is stored. The
// first chain entry, which must exist, becomes the message and sets the kind; later ones become
// causes.
FaceError FaceError::from_image_error(const imaging::ImageError& error) {
    const auto& chain = error.chain();
    FaceError out(chain.front().kind == imaging::ImageErrorKind::Io ? FaceErrorKind::Io : FaceErrorKind::Other,
                  chain.front().text, 0);
    for (std::size_t i = 1; i < chain.size(); ++i) out.causes_.push_back(chain[i].text);
    return out;
}

std::string FaceError::full_text() const { return full_local_text().text(); }

i18n::LocalText FaceError::full_local_text() const {
    i18n::LocalText out = message_;
    // Appends causes in order, giving "message: cause 1: cause 2".
    for (const auto& cause : causes_) out = out.then(": " + cause);
    return out;
}

bool io_error_is_not_found(const FaceError& error) {
    return error.kind() == FaceErrorKind::Io && error.os_error() == ENOENT;
}

// The two content errors are stored as fixed markers that stored_face_failure_text compares
// exactly, other errors as JSON.
std::string stored_face_failure(const FaceError& error) {
    if (error.kind() == FaceErrorKind::NotImageHtml) return kPhotoNotImageHtml;
    if (error.kind() == FaceErrorKind::NotImageData) return kPhotoNotImageData;
    return error.full_local_text().to_json();
}

i18n::LocalText stored_face_failure_text(std::string_view stored) {
    if (stored == kPhotoNotImageHtml) return i18n::LocalText::of("face.not_image_html");
    if (stored == kPhotoNotImageData) return i18n::LocalText::of("face.not_image_data");
    if (auto text = i18n::LocalText::from_json(stored)) return *text;
    // Text that is neither a marker nor readable JSON is shown as it stands.
    return i18n::LocalText(std::string(stored));
}

}  // namespace kestil::faces
