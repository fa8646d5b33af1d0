// Extension predicates over file names, read from the media-formats table.
#include "media/imaging/extensions.h"

#include "common/media_formats.h"
#include "media/imaging/frame_source.h"

namespace kestil::imaging {
namespace {

const formats::MediaFormat* format_of(std::string_view path) { return formats::media_format_of_path(path); }

}  // namespace

bool is_raw_extension(std::string_view path) {
    const formats::MediaFormat* format = format_of(path);
    return format != nullptr && format->raw;
}

bool is_video_extension(std::string_view path) {
    const formats::MediaFormat* format = format_of(path);
    return format != nullptr && format->video;
}

bool is_heif_extension(std::string_view path) {
    const formats::MediaFormat* format = format_of(path);
    return format != nullptr && format->group == formats::FormatGroup::heif;
}

bool is_heif_or_video_extension(std::string_view path) {
    return is_heif_extension(path) || is_video_extension(path);
}

bool is_thumbnailable_image(std::string_view path) {
    const formats::MediaFormat* format = format_of(path);
    if (format == nullptr) return false;
    if (format->plain_picture() || format->raw) return true;
    // HEIF is decoded in process; only videos still need the external frame source. No decoder
    // here reads a TIFF: its job records that failure, so it is not tried again until it changes.
    if (format->group == formats::FormatGroup::heif || format->group == formats::FormatGroup::tiff) return true;
    if (format->video) return frame_source()->located();
    return false;
}

}  // namespace kestil::imaging
