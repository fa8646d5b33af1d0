// Extension predicates over file names; the lists are fixed by the formats the decoders read.
#include "media/imaging/extensions.h"

#include <algorithm>
#include <initializer_list>

#include "common/path_key.h"
#include "media/imaging/frame_source.h"
#include "media/metadata/media_kind.h"

namespace kestil::imaging {
namespace {

bool extension_in(std::string_view path, std::initializer_list<std::string_view> list) {
    const std::string ext = file_extension_lower(path);
    return !ext.empty() && std::find(list.begin(), list.end(), ext) != list.end();
}

}  // namespace

void file_extension_lower_into(std::string_view path, std::string& out) {
    out.clear();
    if (!path.empty() && path.back() == '/') {  // rare: the general form trims first
        const std::string name = file_name(path);
        file_extension_lower_into(name, out);
        return;
    }
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "..") return;
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return;
    const std::string_view ext = name.substr(dot + 1);
    if (!is_valid_utf8(ext)) return;
    out.assign(ext);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

std::string file_extension_lower(std::string_view path) {
    std::string ext;
    file_extension_lower_into(path, ext);
    return ext;
}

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
