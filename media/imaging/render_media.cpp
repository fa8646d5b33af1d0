// Rendering media to JPEG: the decoder road for pictures, LibRaw for camera RAW, libheif for HEIF and
// the frame source for videos.
#include "media/imaging/render_media.h"

#include <string>

#include "common/file_extension.h"
#include "common/i18n.h"
#include "media/imaging/camera_raw.h"
#include "media/imaging/decode_image.h"
#include "media/imaging/decoders.h"
#include "media/imaging/exif_orientation.h"
#include "media/imaging/extensions.h"
#include "media/imaging/file_read.h"
#include "media/imaging/frame_source.h"
#include "media/imaging/jpeg_turbo.h"
#include "media/imaging/orientation.h"
#include "media/imaging/resize.h"

namespace kestil::imaging {
namespace {

// Turns a media file, or JPEG bytes already in memory, into a JPEG of limited size. For a file,
// render_media_jpeg checks the limit, reads the head, and lets choose_road pick a route from the
// detected format and the extension. The decoder, HEIF and system routes each end in an RGB
// picture or an error, and the shared tail encodes that picture. downscale_jpeg stays apart from
// the routes: it goes by the JPEG header and may decline to do any work.
enum class Road { Document, Decoder, System, Heif };

// The detected format decides first, and the extension is consulted just where the format leaves
// doubt. A PNG named photo.tga therefore still goes to Decoder as a PNG, while unrecognised bytes
// under that name go there because of the name.
Road choose_road(MediaFormat f, std::string_view path) {
    const std::string ext = file_extension_lower(path);
    switch (f) {
        case MediaFormat::Html:
        case MediaFormat::NonMedia: return Road::Document;
        case MediaFormat::Jpeg:
        case MediaFormat::Png:
        case MediaFormat::Gif:
        case MediaFormat::WebP:
        case MediaFormat::Bmp:
        case MediaFormat::Psd: return Road::Decoder;
        // Many camera RAW formats are TIFF containers, so the content alone cannot tell them from
        // an ordinary TIFF.
        case MediaFormat::Tiff: return is_raw_extension(path) ? Road::System : Road::Decoder;
        case MediaFormat::Heif: return Road::Heif;
        case MediaFormat::Cr3:
        case MediaFormat::Video:
        case MediaFormat::Unknown:
            // This test covers Cr3 and Video content as well as Unknown, whereas the HEIF names
            // below count for Unknown alone.
            if (ext == "tga" || ext == "psd") return Road::Decoder;
            if (f == MediaFormat::Unknown && (ext == "heic" || ext == "heif")) return Road::Heif;
            return Road::System;
    }
    return Road::System;
}

ImageResult<RgbImage> decoder_road(std::string_view path, MediaFormat f, std::uint32_t max_size, media::ReadClass cls) {
    auto bytes = read_whole_file(path, cls);
    if (!bytes) return image_err(ImageErrorKind::Io, bytes.error());
    auto picture = f == MediaFormat::Jpeg ? decode_jpeg_turbo(*bytes, max_size) : decode_image_file(*bytes, path);
    if (!picture) return picture;
    // The orientation comes from the file's bytes because RgbImage carries no metadata. A quarter
    // turn swaps the sides but keeps the longer one: 4000 x 3000 becomes 3000 x 4000, then 750 x
    // 1000 for a limit of 1000.
    RgbImage upright = apply_exif_orientation(std::move(picture).value(), read_exif_orientation(*bytes));
    return resize_rgb(std::move(upright), max_size);
}

ImageResult<RgbImage> heif_road(std::string_view path, std::uint32_t max_size, media::ReadClass cls) {
    auto bytes = read_whole_file(path, cls);
    if (!bytes) return image_err(ImageErrorKind::Io, bytes.error());
    auto picture = decode_heif(*bytes);
    if (!picture) return picture;
    return resize_rgb(std::move(picture).value(), max_size);
}

// What the desktop's own thumbnailer gave on the original platform: a video frame for video content,
// LibRaw for everything else.
ImageResult<RgbImage> system_road(std::string_view path, MediaFormat f, std::uint32_t max_size, media::ReadClass cls) {
    if (f == MediaFormat::Video || (f == MediaFormat::Unknown && is_video_extension(path))) {
        // Declared outside the block so that the frame outlives the permit, which is held for the
        // grab but not for the decoding and resizing that follow.
        std::optional<FrameResult> frame;
        {
            const auto permit = media::acquire_disk_permit(std::string(path), cls);
            frame = frame_source()->grab_video_frame(path, "0:v:0", "", max_size, nullptr);
        }
        // The optional is filled by now; `!*frame` tests the result inside it.
        if (!*frame) return image_err(ImageErrorKind::Message, frame->error().text);
        auto picture = decode_by_content(frame->value());
        if (!picture) return picture;
        return resize_rgb(std::move(picture).value(), max_size);
    }
    return camera_raw_picture(path, max_size, cls);
}

}  // namespace

ImageResult<std::vector<std::uint8_t>> render_media_jpeg(std::string_view path, std::uint32_t max_size,
                                                         media::ReadClass cls) {
    if (max_size < 1 || max_size > 4096) return image_err(ImageErrorKind::Message, i18n::tr("shell.maxSizeInvalid"));
    auto head = read_regular_file_limited(path, cls);
    if (!head) return image_err(ImageErrorKind::Io, head.error());
    if (head->size == 0) return image_err(ImageErrorKind::Message, "empty media file: " + std::string(path));
    // Starts as an error because a value is needed before the switch; each case either replaces it
    // or returns.
    ImageResult<RgbImage> picture = image_err(ImageErrorKind::Message, "");
    switch (choose_road(head->format, path)) {
        case Road::Document: return image_err(ImageErrorKind::Message, "non-image document: " + std::string(path));
        case Road::Decoder: picture = decoder_road(path, head->format, max_size, cls); break;
        case Road::Heif: picture = heif_road(path, max_size, cls); break;
        case Road::System: picture = system_road(path, head->format, max_size, cls); break;
    }
    if (!picture) return Err<ImageError>{std::move(picture).error()};
    return encode_jpeg(picture.value(), kRenderQuality);
}

ImageResult<std::optional<std::vector<std::uint8_t>>> downscale_jpeg(std::span<const std::uint8_t> jpeg,
                                                                    std::uint32_t max_size) {
    auto header = read_jpeg_header(jpeg);
    if (!header) return Err<ImageError>{std::move(header).error()};
    const std::uint64_t longer = std::max(header->width, header->height);
    // The doubling is done in 64 bits so that a large max_size cannot wrap. With max_size 1000, a
    // longer side of 1999 gives an empty optional, which is a success and not an error, and 2000
    // goes on to decoding.
    if (longer < 2 * std::uint64_t{max_size}) return std::optional<std::vector<std::uint8_t>>{};
    auto picture = decode_jpeg_turbo(jpeg, max_size);
    if (!picture) return Err<ImageError>{std::move(picture).error()};
    const RgbImage upright = apply_exif_orientation(std::move(picture).value(), read_exif_orientation(jpeg));
    // No resize_rgb step follows the scaled decode, so the result's longer side may exceed
    // max_size.
    auto encoded = encode_jpeg(upright, kDownscaleQuality);
    if (!encoded) return Err<ImageError>{std::move(encoded).error()};
    return std::optional<std::vector<std::uint8_t>>(std::move(encoded).value());
}

}  // namespace kestil::imaging
