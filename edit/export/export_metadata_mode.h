// What an export carries of a source's metadata: everything that still describes the
// exported file ("keep"), the same less the location ("without_location"), or nothing of
// the photo's EXIF ("none"). Travels as these lower-case words.
#pragma once

#include <string_view>

#include "common/result.h"

namespace kestil::edit {

enum class ExportMetadataMode { keep = 0, without_location = 1, none = 2 };

// "keep", "without_location", "none"; any other word fails with
// "unknown variant `x`, expected one of `keep`, `without_location`, `none`".
Result<ExportMetadataMode> parse_export_metadata_mode(std::string_view word);
std::string_view export_metadata_mode_word(ExportMetadataMode mode);

// Whether exported photos must lose their location (videos never take the setting).
inline bool strips_location(ExportMetadataMode mode) { return mode != ExportMetadataMode::keep; }

}  // namespace kestil::edit
