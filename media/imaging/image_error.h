// Errors of the decoders and encoders: a message with a chain of causes, each link tagged with the kind
// of failure so that the thumbnail road can tell broken picture data from a limit or a missing decoder.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace kestil::imaging {

enum class ImageErrorKind {
    Decoding,     // the decoder found the picture data malformed
    Unsupported,  // a format or feature no decoder here reads
    Limits,       // the picture exceeds a size or memory limit
    Io,           // reading the file failed
    TurboJpeg,    // TurboJPEG failed; the text is the library's own message
    Message,      // a message of our own (translated texts, context)
};

struct ImageErrorLink {
    ImageErrorKind kind;
    std::string text;
};

class ImageError {
public:
    ImageError() : ImageError(ImageErrorKind::Message, "") {}
    ImageError(ImageErrorKind kind, std::string text) { chain_.push_back({kind, std::move(text)}); }

    // A new outer error whose cause is this one.
    ImageError wrapped(ImageErrorKind kind, std::string text) && {
        chain_.insert(chain_.begin(), ImageErrorLink{kind, std::move(text)});
        return std::move(*this);
    }

    // Outermost first, then each cause in turn.
    const std::vector<ImageErrorLink>& chain() const { return chain_; }
    ImageErrorKind kind() const { return chain_.front().kind; }
    const std::string& message() const { return chain_.front().text; }

    // The message followed by each cause, each preceded by ": ".
    std::string text() const {
        std::string out = chain_.front().text;
        for (std::size_t i = 1; i < chain_.size(); ++i) out += ": " + chain_[i].text;
        return out;
    }

private:
    std::vector<ImageErrorLink> chain_;
};

template <class T>
using ImageResult = Result<T, ImageError>;

inline Err<ImageError> image_err(ImageErrorKind kind, std::string text) {
    return Err<ImageError>{ImageError(kind, std::move(text))};
}

}  // namespace kestil::imaging
