// Errors of face analysis: a message with a chain of causes, and the kind that callers tell apart
// (the two content classes that are never retried, and I/O errors whose not-found case matters).
// The message is kept as a catalogue text, so an error that a status shows later is put into words
// in the language of that moment.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/local_text.h"
#include "common/result.h"
#include "media/imaging/image_error.h"

namespace kestil::faces {

enum class FaceErrorKind : std::uint8_t {
    Other,
    NotImageHtml,  // the data is an HTML page
    NotImageData,  // the data is recognised as something other than a picture
    Io,            // reading the file failed; os_error() holds errno when the system gave one
};

inline constexpr const char* kPhotoNotImageHtml = "photo_not_image_html";
inline constexpr const char* kPhotoNotImageData = "photo_not_image_data";

class FaceError {
public:
    FaceError() : FaceError(FaceErrorKind::Other, "", 0) {}
    static FaceError other(i18n::LocalText message) { return FaceError(FaceErrorKind::Other, std::move(message), 0); }
    static FaceError io(int os_error, std::string text) { return FaceError(FaceErrorKind::Io, std::move(text), os_error); }
    static FaceError not_image_html() { return FaceError(FaceErrorKind::NotImageHtml, kPhotoNotImageHtml, 0); }
    static FaceError not_image_data() { return FaceError(FaceErrorKind::NotImageData, kPhotoNotImageData, 0); }
    // The decoder's error as it is: its outermost text is the message, the rest are causes.
    static FaceError from_image_error(const imaging::ImageError& error);

    // The same error with `cause` appended as its innermost cause.
    FaceError caused_by(std::string cause) && {
        causes_.push_back(std::move(cause));
        return std::move(*this);
    }

    FaceErrorKind kind() const { return kind_; }
    std::string message() const { return message_.text(); }
    const std::vector<std::string>& causes() const { return causes_; }
    int os_error() const { return os_error_; }

    // The message followed by each cause, each preceded by ": ".
    std::string full_text() const;
    i18n::LocalText full_local_text() const;

private:
    FaceError(FaceErrorKind kind, i18n::LocalText message, int os_error)
        : kind_(kind), message_(std::move(message)), os_error_(os_error) {}

    FaceErrorKind kind_;
    i18n::LocalText message_;
    std::vector<std::string> causes_;
    int os_error_;
};

template <class T>
using FaceResult = Result<T, FaceError>;

inline Err<FaceError> face_err(FaceError error) { return Err<FaceError>{std::move(error)}; }

// True for an I/O error that says the file, or a folder on its path, does not exist.
bool io_error_is_not_found(const FaceError& error);

// What a face run stores of a photo it could not analyse: the marker of a content class (a file
// that is no picture is not tried again while it is unchanged), else the error kept as catalogue
// keys and values, so that it is worded in the language of whoever reads it.
std::string stored_face_failure(const FaceError& error);
// A stored failure in words; a text stored by an older version is shown as it is.
i18n::LocalText stored_face_failure_text(std::string_view stored);

}  // namespace kestil::faces
