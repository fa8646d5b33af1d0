// Extension predicates over file names; the lists are fixed by the formats the decoders read.
#include "media/imaging/extensions.h"

#include <algorithm>
#include <initializer_list>

#include "common/file_extension.h"
#include "common/path_key.h"
#include "common/utf8.h"
#include "media/imaging/frame_source.h"
#include "media/metadata/media_kind.h"

namespace kestil::imaging {
namespace {

bool extension_in(std::string_view path, std::initializer_list<std::string_view> list) {
    const std::string ext = file_extension_lower(path);
    return !ext.empty() && std::find(list.begin(), list.end(), ext) != list.end();
}

}  // namespace

bool is_raw_extension(std::string_view path) {
    return extension_in(path, {"cr2", "cr3", "nef", "arw", "dng", "orf", "rw2", "raf"});
}

bool is_video_extension(std::string_view path) {
    return indexer::media_kind_by_extension(path) == indexer::MediaKind::video;
}

bool is_heif_extension(std::string_view path) { return extension_in(path, {"heic", "heif"}); }

bool is_heif_or_video_extension(std::string_view path) {
    return is_heif_extension(path) || is_video_extension(path);
}

bool is_thumbnailable_image(std::string_view path) {
    if (extension_in(path, {"jpeg", "webp", "jpg", "jpe", "png", "gif", "bmp", "tga", "psd"})) return true;
    if (is_raw_extension(path)) return true;
    // HEIF is decoded in process; only videos still need the external frame source.
    if (is_heif_extension(path)) return true;
    if (is_video_extension(path)) return frame_source()->located();
    return false;
}

}  // namespace kestil::imaging
