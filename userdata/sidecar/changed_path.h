// Which directory, if any, a path reported changed by the folder watcher asks to rescan.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestil::sidecar {

// Whether a path names a photo or video by its extension (compared lower-cased). The scanner owns
// the real list; `has_media_extension` is the fixed default list.
using MediaPathTest = std::function<bool(std::string_view path)>;
bool has_media_extension(std::string_view path);

// A directory: itself. A media file or a sidecar, present or gone: its nearest existing ancestor
// directory. Another existing file: none. Another gone path: none when its name has an extension,
// else its nearest existing ancestor directory.
std::optional<std::string> classify_changed_path(std::string_view path,
                                                 const MediaPathTest& is_media = has_media_extension);

}  // namespace kestil::sidecar
