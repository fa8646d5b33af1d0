// The thumbnail roads: in-process decoders for pictures (HEIF included), LibRaw for camera RAW, and the
// frame source for videos. Intermediate results are dropped as soon as the job is cancelled.
#include "media/imaging/thumbnail_build.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "common/ascii.h"
#include "common/file_extension.h"
#include "media/imaging/camera_raw.h"
#include "media/imaging/decode_image.h"
#include "media/imaging/decoders.h"
#include "media/imaging/exif_orientation.h"
#include "media/imaging/extensions.h"
#include "media/imaging/file_read.h"
#include "media/imaging/jpeg_turbo.h"
#include "media/imaging/png_row_decoder.h"

namespace kestil::imaging {
namespace {

using Bytes = std::span<const std::uint8_t>;

enum class Road { Markup, NonMedia, Image, Unreadable, CameraRaw, Heif, Video };

Road choose_road(MediaFormat f, std::string_view path) {
    const bool raw = is_raw_extension(path);
    const std::string ext = file_extension_lower(path);
    switch (f) {
        case MediaFormat::Html: return Road::Markup;
        case MediaFormat::NonMedia: return Road::NonMedia;
        case MediaFormat::Jpeg:
        case MediaFormat::Png:
        case MediaFormat::Gif:
        case MediaFormat::WebP:
        case MediaFormat::Bmp:
        case MediaFormat::Psd: return Road::Image;
        // No decoder here reads a TIFF: a failure of the file as it is, found without reading it.
        case MediaFormat::Tiff: return raw ? Road::CameraRaw : Road::Unreadable;
        case MediaFormat::Cr3: return Road::CameraRaw;
        case MediaFormat::Heif: return raw ? Road::CameraRaw : Road::Heif;
        case MediaFormat::Video: return raw ? Road::CameraRaw : Road::Video;
        case MediaFormat::Unknown:
            if (raw) return Road::CameraRaw;
            if (ext == "heic" || ext == "heif") return Road::Heif;
            if (is_video_extension(path)) return Road::Video;
            return Road::Image;
    }
    return Road::Image;
}

// The roads that take the whole file into memory before decoding.
bool reads_whole_file(Road road) { return road == Road::Image || road == Road::CameraRaw || road == Road::Heif; }

bool begins_jpeg(Bytes d) { return d.size() >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF; }

ThumbnailOutcome from_thumbnail(ImageResult<ThumbnailImage> thumb, const CancelFlag* cancel) {
    if (!thumb || cancelled(cancel)) return ThumbnailOutcome::none();
    return ThumbnailOutcome::built(std::move(thumb).value());
}

bool begins_png(Bytes d) { return d.size() >= 8 && std::memcmp(d.data(), "\x89PNG\r\n\x1a\n", 8) == 0; }

// JPEG at the DCT scale nearest the thumbnail; a PNG shrunk to the thumbnail as its rows come
// (what the thumbnail step would make of it whole), and when that fails, decoded whole again so
// that the failure is the decoders' own; anything else whole.
ImageResult<RgbImage> decode_toward_thumbnail(Bytes bytes, std::string_view path, BudgetShare* memory) {
    if (begins_jpeg(bytes)) return decode_jpeg_turbo(bytes, kThumbnailSide, memory);
    if (begins_png(bytes)) {
        if (auto fitted = decode_png_fitted(bytes, kThumbnailSide)) return fitted;
    }
    return decode_image_file(bytes, path);
}

ThumbnailOutcome image_road(std::string_view path, media::ReadClass cls, const CancelFlag* cancel,
                            BudgetShare* memory) {
    auto bytes = read_whole_file(path, cls);
    if (!bytes || cancelled(cancel)) return ThumbnailOutcome::none();
    if (looks_like_html(*bytes)) return ThumbnailOutcome::failed(ThumbnailErrorClass::Markup);
    auto picture = decode_toward_thumbnail(*bytes, path, memory);
    if (cancelled(cancel)) return ThumbnailOutcome::none();
    if (!picture) {
        const ThumbnailErrorClass c = classify_decode_error(*bytes, picture.error());
        return c == ThumbnailErrorClass::None ? ThumbnailOutcome::none() : ThumbnailOutcome::failed(c);
    }
    return from_thumbnail(make_thumbnail_jpeg(std::move(picture).value(), read_exif_orientation(*bytes)), cancel);
}

bool is_memory_message(const std::string& text) {
    const std::string t = to_ascii_lower(text);
    for (const char* word : {"memory", "alloc", "overflow"}) {
        if (t.find(word) != std::string::npos) return true;
    }
    return false;
}

// The first link of the chain that tells the data apart from a passing limit: Undecodable for
// data the decoder rejects (or, with `unsupported_too`, cannot read at all), None for memory, a
// limit or a failed read.
ThumbnailErrorClass class_of_decode_chain(const ImageError& error, bool unsupported_too) {
    for (const ImageErrorLink& link : error.chain()) {
        switch (link.kind) {
            case ImageErrorKind::Decoding: return ThumbnailErrorClass::Undecodable;
            case ImageErrorKind::Unsupported:
                if (unsupported_too) return ThumbnailErrorClass::Undecodable;
                break;
            case ImageErrorKind::TurboJpeg:
                if (!is_memory_message(link.text)) return ThumbnailErrorClass::Undecodable;
                break;
            case ImageErrorKind::Limits:
            case ImageErrorKind::Io:
                if (unsupported_too) return ThumbnailErrorClass::None;
                break;
            case ImageErrorKind::Message: break;
        }
    }
    return ThumbnailErrorClass::None;
}

// A HEIF or RAW file that its decoder cannot read is a failure of the file as it is, recorded like
// a TIFF, so that it is not decoded again at every scan until it changes; memory, limits and read
// errors may pass and are not recorded.
ThumbnailOutcome decoder_failure(const ImageError& error) {
    const ThumbnailErrorClass c = class_of_decode_chain(error, true);
    return c == ThumbnailErrorClass::None ? ThumbnailOutcome::none() : ThumbnailOutcome::failed(c);
}

ThumbnailOutcome camera_raw_road(std::string_view path, media::ReadClass cls, const CancelFlag* cancel) {
    auto picture = camera_raw_picture(path, kThumbnailSide, cls);
    if (cancelled(cancel)) return ThumbnailOutcome::none();
    if (!picture) return decoder_failure(picture.error());
    return from_thumbnail(make_thumbnail_jpeg(std::move(picture).value(), 1), cancel);  // already upright
}

ThumbnailOutcome heif_road(std::string_view path, media::ReadClass cls, const CancelFlag* cancel) {
    auto bytes = read_whole_file(path, cls);
    if (!bytes || cancelled(cancel)) return ThumbnailOutcome::none();
    auto picture = decode_heif(*bytes);
    if (cancelled(cancel)) return ThumbnailOutcome::none();
    if (!picture) return decoder_failure(picture.error());
    return from_thumbnail(make_thumbnail_jpeg(std::move(picture).value(), 1), cancel);  // the decoder turned it
}

ThumbnailOutcome video_road(std::string_view path, const CancelFlag* cancel) {
    const auto source = frame_source();
    auto frame = source->grab_video_frame(path, "0:v:0", "thumbnail=10,", kThumbnailSide, cancel);
    if (cancelled(cancel)) return ThumbnailOutcome::none();
    if (!frame) {
        // A file from which ffmpeg takes no frame gives none until it changes: recorded, so that it
        // is neither tried nor announced again at every start. A grab that did not start or did not
        // end in time says nothing of the file and is tried again at the next pass.
        if (source->located() && frame.error().file_has_none)
            return ThumbnailOutcome::failed(ThumbnailErrorClass::NotAnImage);
        return ThumbnailOutcome::none();
    }
    return from_thumbnail(thumbnail_from_frame(*frame, 1), cancel);
}

}  // namespace

ThumbnailErrorClass classify_decode_error(Bytes bytes, const ImageError& error) {
    const MediaFormat f = sniff_media_format(bytes);
    if (f == MediaFormat::Video || f == MediaFormat::NonMedia) return ThumbnailErrorClass::NotAnImage;
    if (f == MediaFormat::Html) return ThumbnailErrorClass::Markup;
    const bool psd = bytes.size() >= 4 && bytes[0] == '8' && bytes[1] == 'B' && bytes[2] == 'P' && bytes[3] == 'S';
    const bool sniffed_picture = f == MediaFormat::Png || f == MediaFormat::Gif || f == MediaFormat::WebP ||
                                 f == MediaFormat::Bmp || f == MediaFormat::Tiff || f == MediaFormat::Heif;
    if (!begins_jpeg(bytes) && !psd && !sniffed_picture && !has_picture_signature(bytes)) {
        return ThumbnailErrorClass::None;
    }
    return class_of_decode_chain(error, false);
}

ImageResult<ThumbnailImage> thumbnail_from_frame(Bytes frame, std::uint16_t orientation) {
    auto picture = begins_jpeg(frame) ? decode_jpeg_turbo(frame, kThumbnailSide) : decode_by_content(frame);
    if (!picture) return Err<ImageError>{std::move(picture).error().wrapped(ImageErrorKind::Message, "decode")};
    return make_thumbnail_jpeg(std::move(picture).value(), orientation);
}

ThumbnailOutcome build_thumbnail(std::string_view path, media::ReadClass cls, const CancelFlag* cancel,
                                 BudgetShare* memory) {
    if (cancelled(cancel)) return ThumbnailOutcome::none();
    auto head = read_regular_file_limited(path, cls);
    if (!head || head->size == 0 || cancelled(cancel)) return ThumbnailOutcome::none();
    const Road road = choose_road(head->format, path);
    // A file the decoders could never take is a failure of this file as it is (recorded, so it is
    // tried again only once it changes), not a read of gigabytes at every start.
    if (reads_whole_file(road) && head->size > kMaxWholeFileBytes)
        return ThumbnailOutcome::failed(ThumbnailErrorClass::Undecodable);
    switch (road) {
        case Road::Markup: return ThumbnailOutcome::failed(ThumbnailErrorClass::Markup);
        case Road::NonMedia: return ThumbnailOutcome::failed(ThumbnailErrorClass::NotAnImage);
        case Road::Image: return image_road(path, cls, cancel, memory);
        case Road::Unreadable: return ThumbnailOutcome::failed(ThumbnailErrorClass::Undecodable);
        case Road::CameraRaw: return camera_raw_road(path, cls, cancel);
        case Road::Heif: return heif_road(path, cls, cancel);
        case Road::Video: return video_road(path, cancel);
    }
    return ThumbnailOutcome::none();
}

}  // namespace kestil::imaging
