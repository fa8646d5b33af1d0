// Full texts and the not-found test of face errors.
#include "analysis/faces/face_error.h"

#include <cerrno>

namespace kestil::faces {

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
    for (const auto& cause : causes_) out = out.then(": " + cause);
    return out;
}

bool io_error_is_not_found(const FaceError& error) {
    return error.kind() == FaceErrorKind::Io && error.os_error() == ENOENT;
}

}  // namespace kestil::faces
