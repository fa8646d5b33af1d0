// Photo or video, from a file's extension alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "indexer/scan_file_record.h"

namespace kestil::indexer {

// No kind for names without an extension, dot files without one, "..", and any extension
// outside the fixed photo and video lists (compared after ASCII lower-casing).
std::optional<MediaKind> media_kind_by_extension(std::string_view path);

// The extension as media_kind_by_extension sees it, ASCII lower-cased; empty when there is none.
std::string lowercase_extension(std::string_view path);

// The same, written into `out` (whose storage is reused), for callers that look at many names.
void lowercase_extension_into(std::string_view path, std::string& out);

// The kind of an extension already lower-cased.
std::optional<MediaKind> media_kind_of_lowercase_extension(std::string_view ext);

}  // namespace kestil::indexer
