// The fixed extension lists of photos and videos.
#include "indexer/metadata/media_kind.h"

#include <array>
#include <string>

#include "common/path_key.h"

namespace kestil::indexer {

namespace {

// Classifies a path by extracting its extension in lower case and looking that up in two fixed
// lists, photos before videos. The extraction writes into a string supplied by the caller, which
// lets one buffer serve many paths. List entries must be lower case and without a dot, since the
// comparison is exact.
constexpr std::array<std::string_view, 21> kPhotoExtensions = {
    "jpg", "jpe", "jpeg", "png", "gif", "bmp", "tga", "psd", "tif", "tiff", "webp",
    "heic", "heif", "cr2", "cr3", "nef", "arw", "dng", "orf", "rw2", "raf"};
constexpr std::array<std::string_view, 9> kVideoExtensions = {
    "mp4", "mov", "m4v", "avi", "mkv", "mts", "m2ts", "3gp", "wmv"};

}  // namespace

// `path` must not point into `out`, which is cleared before the path is read. Every early return
// therefore leaves `out` empty, which means no extension.
void lowercase_extension_into(std::string_view path, std::string& out) {
    out.clear();
    if (!path.empty() && path.back() == '/') {  // rare: the general form trims first
        const std::string name = file_name(path);
        lowercase_extension_into(name, out);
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

std::string lowercase_extension(std::string_view path) {
    std::string ext;
    lowercase_extension_into(path, ext);
    return ext;
}

// The caller must have lower-cased `ext`: "jpg" is a photo, "JPG" has no kind.
std::optional<MediaKind> media_kind_of_lowercase_extension(std::string_view ext) {
    if (ext.empty()) return std::nullopt;
    for (auto e : kPhotoExtensions)
        if (e == ext) return MediaKind::photo;
    for (auto e : kVideoExtensions)
        if (e == ext) return MediaKind::video;
    return std::nullopt;
}

std::optional<MediaKind> media_kind_by_extension(std::string_view path) {
    std::string ext;
    lowercase_extension_into(path, ext);
    return media_kind_of_lowercase_extension(ext);
}

}  // namespace kestil::indexer
