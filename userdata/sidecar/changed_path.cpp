// The changed-path rule of the folder watcher.
#include "userdata/sidecar/changed_path.h"

#include <sys/stat.h>

#include "common/file_extension.h"
#include "common/is_directory.h"
#include "common/media_formats.h"
#include "common/path_key.h"
#include "userdata/sidecar/format.h"

namespace kestil::sidecar {

namespace {

// Follows links, so a link whose target is missing counts as gone, as does a path stat fails on
// for some other reason.
bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::optional<std::string> nearest_directory_ancestor(const std::string& path) {
    std::string current = path;
    for (;;) {
        std::string parent = parent_path(current);
        // The climb ends at the top, where the parent is empty or the path itself; without this
        // test the loop would not end there.
        if (parent.empty() || parent == current) return std::nullopt;
        if (is_directory(parent)) return parent;
        current = std::move(parent);
    }
}

}  // namespace

bool has_media_extension(std::string_view path) {
    return formats::media_format_of_path(file_name(path)) != nullptr;
}

std::optional<std::string> classify_changed_path(std::string_view changed, const MediaPathTest& is_media) {
    std::string path(changed);
    if (is_directory(path)) return path;
    std::string name = file_name(path);
    if (is_media(path) || name == kSidecarFileName) return nearest_directory_ancestor(path);
    if (exists(path)) return std::nullopt;
    if (file_extension(name)) return std::nullopt;
    // A name without an extension may have been a folder: with /a/trip gone and /a present, this
    // gives /a.
    return nearest_directory_ancestor(path);
}

}  // namespace kestil::sidecar
