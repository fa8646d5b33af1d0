// Building one media file's thumbnail: the decoder road chosen from the sniffed content and the
// extension, and the failure class recorded when a file can never give one.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "common/byte_budget.h"
#include "media/imaging/frame_source.h"
#include "media/imaging/image_error.h"
#include "media/imaging/thumbnail_jpeg.h"
#include "media/io/read_permits.h"

namespace kestil::imaging {

// Why a thumbnail failed for good; 0 means nothing is to be recorded.
enum class ThumbnailErrorClass : std::uint8_t {
    None = 0,
    Markup = 1,       // the file is an HTML page
    Undecodable = 2,  // a recognised picture whose data the decoder rejects, a TIFF (no decoder here reads
                      // one), or a file too large to read whole
    NotAnImage = 3,   // known non-media content, or a file from which ffmpeg took no frame
};

struct ThumbnailOutcome {
    enum class Kind : std::uint8_t { Built, Failed, NoThumbnail };
    Kind kind = Kind::NoThumbnail;
    ThumbnailImage image;                                             // when Built
    ThumbnailErrorClass failure = ThumbnailErrorClass::None;          // when Failed: 1, 2 or 3

    static ThumbnailOutcome built(ThumbnailImage image) { return {Kind::Built, std::move(image), {}}; }
    static ThumbnailOutcome failed(ThumbnailErrorClass c) { return {Kind::Failed, {}, c}; }
    static ThumbnailOutcome none() { return {}; }
};

// Never fails: every error ends in Failed or NoThumbnail. `cancel` (may be null) is read before the
// first step and after each read, decode or frame grab; once set the outcome is NoThumbnail.
// `memory` (may be null), the share set aside for the build, is grown before a decode holds more
// than the file's head promised (jpeg_turbo.h).
ThumbnailOutcome build_thumbnail(std::string_view path, media::ReadClass cls, const CancelFlag* cancel,
                                 BudgetShare* memory = nullptr);

// Maps a failed decode of a file's whole bytes to a class (None when nothing is to be recorded):
// markup and non-media content by sniffing; for a recognised picture, the first link of the error
// chain that is a data error of the decoders, or a TurboJPEG message that is not about memory, gives
// Undecodable.
ThumbnailErrorClass classify_decode_error(std::span<const std::uint8_t> bytes, const ImageError& error);

// Thumbnail of an encoded frame (PNG from the frame grabber, or JPEG).
ImageResult<ThumbnailImage> thumbnail_from_frame(std::span<const std::uint8_t> frame, std::uint16_t orientation);

}  // namespace kestil::imaging
