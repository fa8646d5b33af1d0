// Decoder routing for renders.
#include "edit/render/decode_for_render.h"

#include <algorithm>
#include <span>
#include <vector>

#include "common/file_extension.h"
#include "media/imaging/decode_image.h"
#include "media/imaging/exif_orientation.h"
#include "media/imaging/extensions.h"
#include "media/imaging/file_read.h"
#include "media/imaging/jpeg_head.h"
#include "media/imaging/jpeg_markers.h"
#include "media/imaging/jpeg_turbo.h"
#include "media/imaging/orientation.h"
#include "media/imaging/render_media.h"
#include "media/imaging/resize.h"
#include "media/metadata/byte_source.h"
#include "media/metadata/image_size.h"

namespace kestil::edit {
namespace {

using imaging::ImageErrorKind;
using imaging::ImageResult;
using imaging::RgbImage;
using Bytes = std::span<const std::uint8_t>;

// The size is tested first, so a file shorter than three bytes is never read past its end and goes
// on to the other roads.
bool starts_as_jpeg(Bytes bytes) { return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF; }

// Needs the bytes of the file the picture was decoded from, because the orientation is read from
// them and not from the picture.
RgbImage upright(RgbImage image, Bytes file) {
    return imaging::apply_exif_orientation(std::move(image), imaging::read_exif_orientation(file));
}

// TurboJPEG also offers factors above 1; a render only ever scales down, so a hint at or
// beyond the picture's long side asks for full size.
ImageResult<RgbImage> decode_jpeg(Bytes bytes, std::uint32_t hint) {
    auto header = imaging::read_jpeg_header(bytes);
    if (!header) return Err<imaging::ImageError>{std::move(header).error()};
    // The longer side is the same before and after an EXIF turn, so the hint can be compared with
    // the unturned header sizes.
    const std::uint32_t longer = std::max(header->width, header->height);
    auto image = imaging::decode_jpeg_turbo(bytes, hint >= longer ? kFullSizeHint : hint);
    if (!image) return image;
    return upright(std::move(image).value(), bytes);
}

// The path goes to the decoder along with the bytes. The shrink runs after the turn and only when
// the hint is below the long side, so kFullSizeHint, the largest 32-bit value, never shrinks
// anything.
ImageResult<RgbImage> decode_named(Bytes bytes, std::string_view path, std::uint32_t hint) {
    auto image = imaging::decode_image_file(bytes, path);
    if (!image) return image;
    RgbImage turned = upright(std::move(image).value(), bytes);
    if (hint < std::max(turned.width, turned.height)) return imaging::resize_rgb(std::move(turned), hint);
    return turned;
}

// The size limit is applied when the JPEG is made, so it is then decoded at full size. Without a
// hint the limit is 4096.
ImageResult<RgbImage> decode_fallback(std::string_view path, std::uint32_t hint) {
    auto jpeg = imaging::render_media_jpeg(path, std::min(hint, kFallbackMaxSide), media::ReadClass::interactive);
    if (!jpeg) return Err<imaging::ImageError>{std::move(jpeg).error()};
    return imaging::decode_jpeg_turbo(*jpeg, kFullSizeHint);
}

}  // namespace

DecodeCost decode_cost(std::string_view path, std::uint32_t hint) {
    // The estimate for a file whose size cannot be read: a square of the fallback side. With no
    // hint that is 4096 * 4096 * 3 = 50331648 bytes, multiplied in 64 bits.
    const std::uint32_t fallback_side = std::min(hint, kFallbackMaxSide);
    const DecodeCost fallback{{fallback_side, fallback_side}, std::uint64_t{fallback_side} * fallback_side * 3};
    if (const auto head = imaging::read_jpeg_head(std::string(path))) {
        const imaging::JpegHeader& h = head->header;
        // The same test as in decode_jpeg. The two must change together, or the estimate describes
        // a decode that does not happen.
        const imaging::ScaleFactor f = hint >= std::max(h.width, h.height)
                                           ? imaging::ScaleFactor{}
                                           : imaging::jpeg_scale_for_target(h.width, h.height, hint);
        const imaging::Size decoded{static_cast<std::uint32_t>(imaging::jpeg_scaled_side(h.width, f)),
                                    static_cast<std::uint32_t>(imaging::jpeg_scaled_side(h.height, f))};
        const std::uint64_t picture = std::uint64_t{decoded.width} * decoded.height * 3;
        // EXIF orientations 2 to 8 mirror or turn the picture and need a second copy; 1 leaves it
        // as it is.
        const bool turns = imaging::read_exif_orientation(head->bytes) >= 2;
        // A progressive picture's decoder keeps every full-size coefficient beside the output;
        // the turned copy comes only after they are freed.
        const auto frame = imaging::scan_jpeg_frame(head->bytes);
        const std::uint64_t coefficients = frame && frame->buffers_whole_image ? frame->coefficient_bytes : 0;
        // The larger of the two is added, not their sum, because they are not held at the same
        // time. With a picture of 72 MB, coefficients of 144 MB and a turn, the peak is the file
        // plus 72 and 144 MB.
        return {decoded, head->file_size + picture + std::max(coefficients, turns ? picture : 0)};
    }
    auto file = media::FileSource::open(std::string(path));
    if (!file) return fallback;
    const auto size = media::probe_image_size(*file);
    // The file opens but its size cannot be told, so its bytes are added to the fallback estimate.
    if (!size) return {fallback.decoded, fallback.peak + file->size()};
    const std::uint64_t pixels = std::uint64_t{size->width} * size->height;
    // Seven bytes a pixel beside the file: a 4000 x 3000 picture counts 84000000. The hint plays
    // no part, as these pictures are decoded whole before any shrink.
    return {{size->width, size->height}, file->size() + pixels * 4 + pixels * 3};
}

ImageResult<RgbImage> decode_for_render(std::string_view path, std::uint32_t hint) {
    auto file = imaging::read_whole_file(path, media::ReadClass::interactive);
    if (!file) return imaging::image_err(ImageErrorKind::Io, file.error());
    const Bytes bytes(*file);
    // A starting value only; each branch below replaces it.
    ImageResult<RgbImage> image = imaging::image_err(ImageErrorKind::Message, "");
    // Content wins over the name here: a JPEG that is called .tga still takes this road.
    if (starts_as_jpeg(bytes)) {
        image = decode_jpeg(bytes, hint);
    } else if (const std::string ext = file_extension_lower(path); ext == "tga" || ext == "psd") {
        // TGA has no signature at its start to recognise it by, so the name is asked before the
        // content.
        image = decode_named(bytes, path, hint);
    } else if (auto decoded = imaging::decode_by_content(bytes)) {
        // The hint is not used on this road, so the caller may get a picture far larger than it
        // asked for and must shrink it itself.
        image = upright(std::move(decoded).value(), bytes);
    } else {
        // Reached when decode_by_content fails. Its error is dropped, and the caller sees the one
        // from the fallback.
        image = decode_fallback(path, hint);
    }
    // A decoder can succeed with an empty picture. It becomes an error here because apply_geometry
    // divides by the width.
    if (image && (image->width == 0 || image->height == 0)) {
        return imaging::image_err(ImageErrorKind::Decoding, "decoded picture is empty");
    }
    return image;
}

}  // namespace kestil::edit
