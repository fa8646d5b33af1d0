// The fixed extension lists of photos and videos.
#include "media/metadata/media_kind.h"

#include <array>
#include <string>

#include "common/file_extension.h"
#include "media/imaging/extensions.h"

namespace kestil::indexer {

namespace {

constexpr std::array<std::string_view, 21> kPhotoExtensions = {
    "jpg", "jpe", "jpeg", "png", "gif", "bmp", "tga", "psd", "tif", "tiff", "webp",
    "heic", "heif", "cr2", "cr3", "nef", "arw", "dng", "orf", "rw2", "raf"};
constexpr std::array<std::string_view, 9> kVideoExtensions = {
    "mp4", "mov", "m4v", "avi", "mkv", "mts", "m2ts", "3gp", "wmv"};

}  // namespace

std::optional<MediaKind> media_kind_of_lowercase_extension(std::string_view ext) {
    if (ext.empty()) return std::nullopt;
    for (auto e : kPhotoExtensions)
        if (e == ext) return MediaKind::photo;
    for (auto e : kVideoExtensions)
        if (e == ext) return MediaKind::video;
    return std::nullopt;
}

std::optional<MediaKind> media_kind_by_extension(std::string_view path) {
    return media_kind_of_lowercase_extension(file_extension_lower(path));
}

}  // namespace kestil::indexer
