// Photo or video, from a file's extension alone.
#pragma once

#include <optional>
#include <string_view>

#include "indexer/scan_file_record.h"

namespace kestil::indexer {

// No kind for names without an extension, dot files without one, "..", and any extension
// outside the fixed photo and video lists (compared after ASCII lower-casing).
std::optional<MediaKind> media_kind_by_extension(std::string_view path);

}  // namespace kestil::indexer
