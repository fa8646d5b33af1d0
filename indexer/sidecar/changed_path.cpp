// The changed-path rule of the folder watcher.
#include "indexer/sidecar/changed_path.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "common/file_extension.h"
#include "common/is_directory.h"
#include "common/path_key.h"
#include "indexer/sidecar/format.h"

namespace kestil::sidecar {

namespace {

// Maps a changed path to the directory it concerns, or to nothing. classify_changed_path looks
// first at what is on disk now and then at the name, since a deleted path has only its name left
// to judge by. For such paths nearest_directory_ancestor climbs until it meets a directory that
// still exists.
constexpr std::array<std::string_view, 30> kMediaExtensions = {
    "jpg", "jpe", "jpeg", "png", "gif", "bmp", "tga", "psd", "tif", "tiff", "webp", "heic", "heif", "cr2", "cr3", "nef",
    "arw", "dng", "orf", "rw2", "raf", "mp4", "mov", "m4v", "avi", "mkv", "mts", "m2ts", "3gp", "wmv"};

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::optional<std::string> nearest_directory_ancestor(const std::string& path) {
    std::string current = path;
    for (;;) {
        std::string parent = parent_path(current);
        // An empty or unchanged parent means the top is reached; without this test the loop would
        // not end.
        if (parent.empty() || parent == current) return std::nullopt;
        if (is_directory(parent)) return parent;
        current = std::move(parent);
    }
}

}  // namespace

bool has_media_extension(std::string_view path) {
    const std::string name = file_name(path);
    const std::string lower = file_extension_lower(name);
    return std::find(kMediaExtensions.begin(), kMediaExtensions.end(), lower) != kMediaExtensions.end();
}

std::optional<std::string> classify_changed_path(std::string_view changed, const MediaPathTest& is_media) {
    std::string path(changed);
    if (is_directory(path)) return path;
    std::string name = file_name(path);
    // Tested before existence, so a deleted media file still yields its folder. If /a/b is gone
    // too, /a/b/c.jpg yields /a.
    if (is_media(path) || name == kSidecarFileName) return nearest_directory_ancestor(path);
    if (exists(path)) return std::nullopt;
    // The path is gone here. "notes.txt" counts as an ordinary file and yields nothing, while
    // "trip" may have been a directory and yields its nearest existing ancestor.
    if (file_extension(name)) return std::nullopt;
    return nearest_directory_ancestor(path);
}

}  // namespace kestil::sidecar
