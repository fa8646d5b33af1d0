// Extensions of file names.
#include "common/file_extension.h"

#include "common/ascii.h"
#include "common/utf8.h"

namespace kestil {

std::optional<std::string_view> file_extension(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    // A dot in first place marks a hidden file, so ".profile" has no extension, while "a.tar.gz"
    // gives "gz" and "a." gives an empty one.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

void file_extension_lower_into(std::string_view path, std::string& out) {
    // Cleared before the checks, so a name without a usable extension never leaves the previous
    // one behind.
    out.clear();
    const auto ext = file_extension(path);
    if (!ext || !is_valid_utf8(*ext)) return;
    out.assign(*ext);
    lower_ascii_in_place(out);
}

std::string file_extension_lower(std::string_view path) {
    std::string ext;
    file_extension_lower_into(path, ext);
    return ext;
}

}  // namespace kestil
