// Photo or video, from a file's extension alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/file_extension.h"
#include "media/metadata/media_facts.h"

namespace kestil::media {

// No kind for names without an extension, dot files without one, "..", and any extension
// outside the media-formats table (compared after ASCII lower-casing).
std::optional<MediaKind> media_kind_by_extension(std::string_view path);

// The kind of an extension already lower-cased (as file_extension_lower gives it).
std::optional<MediaKind> media_kind_of_lowercase_extension(std::string_view ext);

}  // namespace kestil::media
