// File name extensions: the text after the last dot of a path's last component.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestil {

// The extension as written; none when the name has no dot, when its only dot is its first
// character, and for "..". Trailing "/" of `path` are ignored.
std::optional<std::string_view> file_extension(std::string_view path);

// The extension with ASCII letters lower-cased; empty when there is none and when it is not valid
// UTF-8 (the extension tables hold only ASCII).
std::string file_extension_lower(std::string_view path);

// The same, written into `out` (whose storage is reused), for callers that look at many names.
void file_extension_lower_into(std::string_view path, std::string& out);

}  // namespace kestil
